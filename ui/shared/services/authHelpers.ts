// Sign-in helpers that need no Firebase instance: the new-user test and how
// failures are named in diagnostics.
import type { User } from "firebase/auth";
import { errorName } from "@/shared/lib/errors";

/** A user whose first and latest sign-in are closer than this is new. */
export const NEW_USER_WINDOW_MS = 5000;

// Firebase's own millisecond fields; the public time texts have whole seconds only.
interface MetadataMillis {
  createdAt?: string | number;
  lastLoginAt?: string | number;
}

function millis(precise: string | number | undefined, text: string | undefined): number | null {
  if (precise !== undefined && precise !== "" && Number.isFinite(Number(precise))) return Number(precise);
  if (!text) return null;
  const parsed = Date.parse(text);
  return Number.isNaN(parsed) ? null : parsed;
}

/**
 * true: new (first and latest sign-in less than 5000 ms apart); false: not
 * new; null: a time is missing, nothing is decided.
 */
export function isNewUser(metadata: User["metadata"] | undefined): boolean | null {
  if (!metadata) return null;
  const precise = metadata as User["metadata"] & MetadataMillis;
  const created = millis(precise.createdAt, metadata.creationTime);
  const lastSignIn = millis(precise.lastLoginAt, metadata.lastSignInTime);
  if (created === null || lastSignIn === null) return null;
  return Math.abs(lastSignIn - created) < NEW_USER_WINDOW_MS;
}

/** The sign-in library's code for a request that got no answer (a token refresh offline). */
export const AUTH_NETWORK_FAILED = "auth/network-request-failed";

/** The Firebase error code of a failure, or "". */
export function authErrorCode(error: unknown): string {
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === "string" ? code : "";
}

/**
 * A failure as diagnostics may show it: its code or kind only, since the
 * messages of credential calls can quote what they were given.
 */
export function describeAuthError(error: unknown): string {
  const code = authErrorCode(error);
  if (code) return code;
  return typeof error === "string" ? "error" : errorName(error);
}

/**
 * The `nonce` claim of an ID token (a JWT), or null when it has none or is no JWT. Read
 * without checking the signature: Firebase checks that, and a token whose claims were changed
 * is refused there.
 */
export function idTokenNonce(idToken: string): string | null {
  try {
    const payload = idToken.split(".")[1];
    if (!payload) return null;
    const base64 = payload.replace(/-/g, "+").replace(/_/g, "/");
    const binary = atob(base64 + "=".repeat((4 - (base64.length % 4)) % 4));
    const text = new TextDecoder().decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)));
    const nonce = (JSON.parse(text) as { nonce?: unknown } | null)?.nonce;
    return typeof nonce === "string" ? nonce : null;
  } catch {
    return null;
  }
}
