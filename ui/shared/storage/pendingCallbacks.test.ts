import { afterEach, describe, expect, it } from "vitest";
import {
  CALLBACK_TIME_LIMIT_MS,
  callbackState,
  startPendingCallback,
  takePendingCallback,
  type TakeResult,
} from "./pendingCallbacks";

afterEach(() => sessionStorage.clear());

const T0 = 1_750_000_000_000;
const refused = (result: TakeResult) => ("refused" in result ? result.refused : null);

describe("a pending callback", () => {
  it.each([
    ["the state as sent", (state: string) => state, null],
    ["the state URL-encoded once more by a page", (state: string) => encodeURIComponent(state), null],
    ["another random value", (state: string) => state.replace(/"csrf":"/, '"csrf":"x'), "state"],
    ["a state that is no JSON", () => "not-json", "state"],
    ["no state", () => null, "state"],
  ])("with %s: %s", (_, form, reason) => {
    const pending = startPendingCallback("google", { nonce: "n" }, T0);
    expect(refused(takePendingCallback("google", form(callbackState(pending)), T0 + 1))).toBe(reason);
  });

  it("is taken once, up to the time limit, and by its own kind only", () => {
    let pending = startPendingCallback("apple", { nonce: "d" }, T0);
    const state = callbackState(pending);
    expect(refused(takePendingCallback("google", state, T0))).toBe("other-kind");
    expect(takePendingCallback("apple", state, T0 + CALLBACK_TIME_LIMIT_MS)).toEqual({ taken: pending });
    expect(refused(takePendingCallback("apple", state, T0))).toBe("none");

    pending = startPendingCallback("apple", {}, T0);
    expect(refused(takePendingCallback("apple", callbackState(pending), T0 + CALLBACK_TIME_LIMIT_MS + 1))).toBe(
      "expired",
    );
    expect(refused(takePendingCallback("apple", callbackState(pending), T0))).toBe("none");
  });

  it("keeps sign-in and calendar apart, and a new start voids the one before", () => {
    const signIn = startPendingCallback("google", { nonce: "n" }, T0);
    const first = startPendingCallback("calendar", { uid: "u1" }, T0);
    const second = startPendingCallback("calendar", { uid: "u1" }, T0);
    expect(refused(takePendingCallback("calendar", callbackState(first), T0))).toBe("state");
    expect(takePendingCallback("calendar", callbackState(second), T0)).toEqual({ taken: second });
    expect(takePendingCallback("google", callbackState(signIn), T0)).toEqual({ taken: signIn });
  });
});
