import { afterEach, describe, expect, it, vi } from "vitest";
import {
  APPLE_AUTH_NONCE_KEY,
  AUTH_DATA_KEY,
  AUTH_TOKEN_KEY,
  AUTH_USER_EMAIL_KEY,
  AUTH_USER_ID_KEY,
  nonceDigest,
  clearSignInLeftovers,
  clearStoredAuthData,
  createAppleNonce,
  getAppleNonce,
} from "./authStorage";

afterEach(() => sessionStorage.clear());

describe("the Apple nonce", () => {
  it("is 43 URL-safe characters, new each time, kept in both stores", () => {
    const first = createAppleNonce();
    expect(first).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(localStorage.getItem(APPLE_AUTH_NONCE_KEY)).toBe(first);
    expect(sessionStorage.getItem(APPLE_AUTH_NONCE_KEY)).toBe(first);
    const second = createAppleNonce();
    expect(second).not.toBe(first);
    expect(getAppleNonce()).toBe(second);
  });

  it("is empty and stored nowhere when the random source fails", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(crypto, "getRandomValues").mockImplementation(() => {
      throw new Error("no entropy");
    });
    expect(createAppleNonce()).toBe("");
    expect(localStorage.getItem(APPLE_AUTH_NONCE_KEY)).toBeNull();
    expect(sessionStorage.getItem(APPLE_AUTH_NONCE_KEY)).toBeNull();
  });

  it("is read from session storage first, then local storage", () => {
    expect(getAppleNonce()).toBeNull();
    localStorage.setItem(APPLE_AUTH_NONCE_KEY, "from-local");
    expect(getAppleNonce()).toBe("from-local");
    sessionStorage.setItem(APPLE_AUTH_NONCE_KEY, "from-session");
    expect(getAppleNonce()).toBe("from-session");
  });

  it("is sent as the lower-case hex SHA-256 of its characters", () => {
    expect(nonceDigest("abc")).toBe("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  });
});

describe("stored sign-in data", () => {
  it("clearStoredAuthData removes the local copy; a new sign-in removes every leftover", () => {
    for (const store of [localStorage, sessionStorage]) store.setItem(AUTH_DATA_KEY, "{}");
    for (const key of [AUTH_USER_EMAIL_KEY, AUTH_USER_ID_KEY, AUTH_TOKEN_KEY]) sessionStorage.setItem(key, "x");
    localStorage.setItem(APPLE_AUTH_NONCE_KEY, "kept");

    clearStoredAuthData();
    expect(localStorage.getItem(AUTH_DATA_KEY)).toBeNull();
    expect(sessionStorage.getItem(AUTH_DATA_KEY)).toBe("{}");

    clearSignInLeftovers();
    expect(sessionStorage.length).toBe(0);
    expect(localStorage.getItem(APPLE_AUTH_NONCE_KEY)).toBe("kept");
  });
});
