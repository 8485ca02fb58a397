import { afterEach, describe, expect, it } from "vitest";
import {
  CALLBACK_TIME_LIMIT_MS,
  callbackState,
  EXPIRED_KEPT_MS,
  expirePendingCallback,
  parsePendingCallback,
  pendingSignInText,
  startPendingCallback,
  takePendingCallback,
  type TakeResult,
} from "./pendingCallbacks";

afterEach(() => {
  sessionStorage.clear();
  localStorage.clear();
  delete window.__APPSHELL_INTERNALS__;
});

const T0 = 1_750_000_000_000;
const refused = (result: TakeResult) => ("refused" in result ? result.refused : null);

describe("a pending callback", () => {
  it.each([
    ["the state as sent", (state: string) => state, null],
    ["the state URL-encoded once more by a page", (state: string) => encodeURIComponent(state), null],
    ["another random value", (state: string) => state.replace(/"csrf":"/, '"csrf":"x'), "state"],
    ["a state that is no JSON", () => "not-json", "state"],
    ["no state (and no token's nonce)", () => null, "nonce"],
  ])("with %s: %s", (_, form, reason) => {
    const pending = startPendingCallback("google", { nonce: "n" }, T0);
    expect(refused(takePendingCallback("google", { state: form(callbackState(pending)) }, T0 + 1))).toBe(reason);
  });

  // A link as the product's redirect pages send it carries the ID token alone: its nonce tells it.
  it.each([
    ["its token's nonce, no state", { nonce: "n" }, null],
    ["another nonce, no state", { nonce: "someone-elses" }, "nonce"],
    ["no token, no state", {}, "nonce"],
    ["an empty nonce", { nonce: "" }, "nonce"],
    ["its own state and another nonce (the token is then checked and fails)", { own: true, nonce: "x" }, null],
    ["its nonce and another state", { other: true, nonce: "n" }, "state"],
  ])(
    "a sign-in's link with %s",
    (_, { own, other, nonce }: { own?: boolean; other?: boolean; nonce?: string }, reason) => {
      for (const kind of ["google", "apple"] as const) {
        const pending = startPendingCallback(kind, { nonce: "n" }, T0);
        const state = own ? callbackState(pending) : other ? callbackState({ ...pending, csrf: "guess" }) : null;
        expect(refused(takePendingCallback(kind, { state, nonce }, T0 + 1)), kind).toBe(reason);
        // Taken once; refused, it still waits for its own.
        expect(refused(takePendingCallback(kind, { state: null, nonce: "n" }, T0 + 2)), kind).toBe(
          reason ? null : "none",
        );
      }
    },
  );

  it("a Google sign-in keeps its raw nonce beside the digest it sent; a token carrying the raw nonce is not its own", () => {
    startPendingCallback("google", { nonce: "digest", rawNonce: "raw" }, T0);
    expect(refused(takePendingCallback("google", { state: null, nonce: "raw" }, T0 + 1))).toBe("nonce");
    expect(takePendingCallback("google", { state: null, nonce: "digest" }, T0 + 2)).toEqual({
      taken: expect.objectContaining({ nonce: "digest", rawNonce: "raw" }),
    });
  });

  it("by its nonce: past the limit its own late link is told once; a calendar consent needs its state", () => {
    startPendingCallback("google", { nonce: "n" }, T0);
    const late = T0 + CALLBACK_TIME_LIMIT_MS + 1;
    expect(refused(takePendingCallback("google", { state: null, nonce: "x" }, late))).toBe("none");
    expect(refused(takePendingCallback("google", { state: null, nonce: "n" }, late))).toBe("expired");
    expect(refused(takePendingCallback("google", { state: null, nonce: "n" }, late))).toBe("none");

    const consent = startPendingCallback("calendar", { uid: "u1" }, T0);
    expect(refused(takePendingCallback("calendar", { state: null, nonce: "" }, T0 + 1))).toBe("state");
    expect(takePendingCallback("calendar", { state: callbackState(consent) }, T0 + 1)).toEqual({ taken: consent });
  });

  it("is taken once, up to the time limit, and by its own kind only", () => {
    let pending = startPendingCallback("apple", { nonce: "d" }, T0);
    const state = callbackState(pending);
    expect(refused(takePendingCallback("google", { state: state }, T0))).toBe("other-kind");
    expect(takePendingCallback("apple", { state: state }, T0 + CALLBACK_TIME_LIMIT_MS)).toEqual({ taken: pending });
    expect(refused(takePendingCallback("apple", { state: state }, T0))).toBe("none");

    pending = startPendingCallback("apple", {}, T0);
    expect(
      refused(takePendingCallback("apple", { state: callbackState(pending) }, T0 + CALLBACK_TIME_LIMIT_MS + 1)),
    ).toBe("expired");
    expect(refused(takePendingCallback("apple", { state: callbackState(pending) }, T0))).toBe("none");
  });

  it.each(["google", "calendar"] as const)(
    "%s: past the limit it is kept, to tell its own late callback (once) from a link nobody asked for",
    (kind) => {
      const pending = startPendingCallback(kind, { uid: "u1" }, T0);
      const late = T0 + CALLBACK_TIME_LIMIT_MS + 1;
      const other = callbackState(pending).replace(/"csrf":"/, '"csrf":"x');
      expect(refused(takePendingCallback(kind, { state: other }, late))).toBe("none");
      expect(refused(takePendingCallback(kind, { state: null }, late))).toBe("none");
      expect(refused(takePendingCallback(kind, { state: callbackState(pending) }, late))).toBe("expired");
      expect(refused(takePendingCallback(kind, { state: callbackState(pending) }, late))).toBe("none");
    },
  );

  it("ended at the limit, it no longer counts as awaited but its late callback is still told apart", () => {
    const pending = startPendingCallback("google", { nonce: "n" }, T0);
    expect(expirePendingCallback("google", pending.csrf)).toBe(true);
    expect(expirePendingCallback("google", pending.csrf)).toBe(false);
    expect(parsePendingCallback(pendingSignInText())).toMatchObject({ csrf: pending.csrf, expired: true });
    expect(refused(takePendingCallback("google", { state: callbackState(pending) }, T0 + 1))).toBe("expired");
  });

  it("an expired one is forgotten after a day: its callback is then one nobody asked for", () => {
    const pending = startPendingCallback("calendar", { uid: "u1" }, T0);
    const muchLater = T0 + CALLBACK_TIME_LIMIT_MS + EXPIRED_KEPT_MS + 1;
    expect(refused(takePendingCallback("calendar", { state: callbackState(pending) }, muchLater))).toBe("none");
  });

  it("a calendar consent outlives a restart (session storage gone) and is taken only in the window that asked", () => {
    window.__APPSHELL_INTERNALS__ = { label: "main" };
    const pending = startPendingCallback("calendar", { uid: "u1" }, T0);
    sessionStorage.clear();
    window.__APPSHELL_INTERNALS__ = { label: "miniWindow" };
    expect(refused(takePendingCallback("calendar", { state: callbackState(pending) }, T0 + 1))).toBe("none");
    window.__APPSHELL_INTERNALS__ = { label: "main" };
    expect(takePendingCallback("calendar", { state: callbackState(pending) }, T0 + 1)).toEqual({ taken: pending });
  });

  it("a sign-in stays with the window's session", () => {
    const pending = startPendingCallback("google", { nonce: "n" }, T0);
    sessionStorage.clear();
    expect(refused(takePendingCallback("google", { state: callbackState(pending) }, T0 + 1))).toBe("none");
  });

  it("keeps sign-in and calendar apart, and a new start voids the one before", () => {
    const signIn = startPendingCallback("google", { nonce: "n" }, T0);
    const first = startPendingCallback("calendar", { uid: "u1" }, T0);
    const second = startPendingCallback("calendar", { uid: "u1" }, T0);
    expect(refused(takePendingCallback("calendar", { state: callbackState(first) }, T0))).toBe("state");
    expect(takePendingCallback("calendar", { state: callbackState(second) }, T0)).toEqual({ taken: second });
    expect(takePendingCallback("google", { state: callbackState(signIn) }, T0)).toEqual({ taken: signIn });
  });
});
