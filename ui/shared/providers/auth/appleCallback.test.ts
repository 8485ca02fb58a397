import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("@/shared/services/authService", () => import("@/shared/services/testing/fakeAuthService"));

import { signInWithAppleIdToken } from "@/shared/services/authService";
import { APPLE_AUTH_NONCE_KEY } from "@/shared/storage/keys";
import { AppleTokenError, NONCE_ERROR_CODE, signInWithAppleCallback } from "./appleCallback";

// An unsigned ID token with this nonce (Firebase checks the signature, not the app).
const tokenWith = (nonce: string) =>
  `eyJhbGciOiJub25lIn0.${btoa(JSON.stringify({ sub: "a1", nonce })).replace(/=+$/, "")}.`;

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  vi.mocked(signInWithAppleIdToken).mockClear();
});

describe("signInWithAppleCallback", () => {
  it.each([
    ["no token", null, "no-token"],
    ["an empty token", "", "no-token"],
    ["a token issued with another nonce", tokenWith("another-digest"), "nonce"],
    ["a token without a nonce", "eyJhbGciOiJub25lIn0.e30.", "nonce"],
  ])("refuses %s without signing in", async (_, token, reason) => {
    localStorage.setItem(APPLE_AUTH_NONCE_KEY, "raw-nonce");
    const failure = await signInWithAppleCallback(token, "digest-sent", vi.fn()).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(AppleTokenError);
    expect((failure as AppleTokenError).reason).toBe(reason);
    if (reason === "nonce") expect((failure as AppleTokenError).code).toBe(NONCE_ERROR_CODE);
    expect(signInWithAppleIdToken).not.toHaveBeenCalled();
  });

  it("signs in with the token issued for the sign-in and the stored raw nonce", async () => {
    localStorage.setItem(APPLE_AUTH_NONCE_KEY, "raw-nonce");
    const warn = vi.fn();
    await signInWithAppleCallback(tokenWith("digest-sent"), "digest-sent", warn);
    expect(signInWithAppleIdToken).toHaveBeenCalledExactlyOnceWith(tokenWith("digest-sent"), "raw-nonce");
    expect(warn).not.toHaveBeenCalled();
  });

  it("goes on without a stored raw nonce, saying so", async () => {
    const warn = vi.fn();
    await signInWithAppleCallback(tokenWith("digest-sent"), "digest-sent", warn);
    expect(signInWithAppleIdToken).toHaveBeenCalledExactlyOnceWith(tokenWith("digest-sent"), null);
    expect(warn).toHaveBeenCalledTimes(1);
  });
});
