// The check of an Apple callback's ID token, wherever the callback arrives (the deep link or
// the finalize page): it must be there and be issued with the nonce this sign-in sent; then
// Firebase gets it with the stored raw nonce, which it checks against that digest.
import { idTokenNonce } from "@/shared/services/authHelpers";
import { signInWithAppleIdToken } from "@/shared/services/authService";
import { getAppleNonce } from "@/shared/storage/authStorage";

/** Firebase's code for a nonce that does not match; a token issued for another sign-in gets it too. */
export const NONCE_ERROR_CODE = "auth/missing-or-invalid-nonce";

export type AppleTokenRefusal = "no-token" | "nonce";

export class AppleTokenError extends Error {
  readonly code: string | undefined;

  constructor(readonly reason: AppleTokenRefusal) {
    super(
      reason === "no-token" ? "The Apple callback carries no ID token" : "The ID token was not issued for this sign-in",
    );
    this.name = "AppleTokenError";
    this.code = reason === "nonce" ? NONCE_ERROR_CODE : undefined;
  }
}

/**
 * Signs in with the ID token of an Apple callback taken for the sign-in that sent `sentDigest`.
 * Rejects with an AppleTokenError before Firebase is asked, or with Firebase's error.
 */
export async function signInWithAppleCallback(
  idToken: string | null | undefined,
  sentDigest: string,
  warn: (message: string) => void,
): Promise<void> {
  if (!idToken) throw new AppleTokenError("no-token");
  if (idTokenNonce(idToken) !== sentDigest) throw new AppleTokenError("nonce");
  const rawNonce = getAppleNonce();
  if (!rawNonce) warn("No stored nonce for the Apple sign-in; trying without one");
  await signInWithAppleIdToken(idToken, rawNonce);
}
