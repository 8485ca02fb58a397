// What sign-in keeps in local and session storage, and the Apple sign-in nonce.
import { sha256 } from "js-sha256";
import { errorName } from "@/shared/lib/errors";
import {
  APPLE_AUTH_NONCE_KEY,
  AUTH_DATA_KEY,
  AUTH_REDIRECT_PATH_KEY,
  AUTH_STATUS_MESSAGE_KEY,
  AUTH_TOKEN_KEY,
  AUTH_USER_EMAIL_KEY,
  AUTH_USER_ID_KEY,
  LAST_TESMORS_LIST_KEY,
} from "./keys";

export {
  APPLE_AUTH_NONCE_KEY,
  AUTH_DATA_KEY,
  AUTH_REDIRECT_PATH_KEY,
  AUTH_STATUS_MESSAGE_KEY,
  AUTH_TOKEN_KEY,
  AUTH_USER_EMAIL_KEY,
  AUTH_USER_ID_KEY,
};

export const AuthProviderId = {
  GOOGLE: "google",
  APPLE: "apple",
} as const;
export type AuthProviderId = (typeof AuthProviderId)[keyof typeof AuthProviderId];

/** Session-storage keys of an older sign-in, removed before every sign-in. */
export const LEGACY_SESSION_AUTH_KEYS = [AUTH_USER_EMAIL_KEY, AUTH_USER_ID_KEY, AUTH_TOKEN_KEY] as const;

const NONCE_BYTES = 32;

function toBase64Url(bytes: Uint8Array): string {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** 32 bytes of the cryptographic random source as 43 URL-safe characters; throws when it fails. */
export function randomUrlSafeText(): string {
  const bytes = new Uint8Array(NONCE_BYTES);
  crypto.getRandomValues(bytes);
  return toBase64Url(bytes);
}

/**
 * A new raw nonce for Sign in with Apple (43 URL-safe characters), kept in
 * local and session storage. Empty, and nothing stored, when the random
 * source fails.
 */
export function createAppleNonce(): string {
  let nonce: string;
  try {
    nonce = randomUrlSafeText();
  } catch (error) {
    console.error("[AUTH] Could not create a sign-in nonce:", errorName(error));
    return "";
  }
  for (const store of [localStorage, sessionStorage]) {
    try {
      store.setItem(APPLE_AUTH_NONCE_KEY, nonce);
    } catch {
      console.error("[AUTH] Could not store the sign-in nonce");
    }
  }
  return nonce;
}

/** What Google and Apple are sent: the SHA-256 of the raw nonce, 64 lower-case hex digits. */
export function nonceDigest(rawNonce: string): string {
  return sha256(rawNonce);
}

/** The raw nonce of the latest Apple sign-in, or null. */
export function getAppleNonce(): string | null {
  for (const store of [sessionStorage, localStorage]) {
    try {
      const value = store.getItem(APPLE_AUTH_NONCE_KEY);
      if (value) return value;
    } catch {
      // an unreadable store: try the other one
    }
  }
  return null;
}

/**
 * Removes the stored sign-in data, which never counts as a sign-in. Throws when
 * the storage refuses, so that a reset can say it failed.
 */
export function clearStoredAuthData(): void {
  localStorage.removeItem(AUTH_DATA_KEY);
}

/** Everything an earlier sign-in may have left, before a new one starts. */
export function clearSignInLeftovers(): void {
  try {
    clearStoredAuthData();
  } catch {
    console.error("[AUTH] Could not remove stored sign-in data");
  }
  try {
    sessionStorage.removeItem(AUTH_DATA_KEY);
    for (const key of LEGACY_SESSION_AUTH_KEYS) sessionStorage.removeItem(key);
  } catch {
    console.error("[AUTH] Could not remove stored sign-in data");
  }
}

/**
 * What a sign-out leaves nobody else on this machine to see: the home list kept for the user
 * (the names of their meetings). Their unsent writes stay kept for their next sign-in.
 */
export function forgetSignedOutUser(): void {
  try {
    localStorage.removeItem(LAST_TESMORS_LIST_KEY);
  } catch {
    console.error("[AUTH] Could not remove the kept home list");
  }
}

/** Leaves the login page a one-shot message; a storage that refuses only loses the message. */
export function writeAuthStatusMessage(text: string): void {
  try {
    localStorage.setItem(AUTH_STATUS_MESSAGE_KEY, text);
  } catch {
    console.error("[AUTH] Could not keep the message for the login page");
  }
}

/** The one-shot message for the login page, or null (also before the page runs in a window). */
export function readAuthStatusMessage(): string | null {
  if (typeof window === "undefined") return null;
  try {
    return localStorage.getItem(AUTH_STATUS_MESSAGE_KEY) || null;
  } catch {
    return null;
  }
}

export function removeAuthStatusMessage(): void {
  try {
    localStorage.removeItem(AUTH_STATUS_MESSAGE_KEY);
  } catch {
    console.error("[AUTH] Could not remove the login message");
  }
}
