import { describe, expect, it } from "vitest";
import { asError, errorMessage, errorName } from "./errors";

describe("errorMessage", () => {
  it.each([
    ["an Error", new Error("disk full"), "disk full", "disk full"],
    ["an Error without a message", new Error(""), "Failed", "Error"],
    ["the host's plain text", "No such file", "Failed", "No such file"],
    ["an object with a message", { message: "not an Error" }, "Failed", "[object Object]"],
    ["nothing", undefined, "Failed", "undefined"],
  ])("%s: %j with a fallback, %j without", (_, thrown, withFallback, withoutFallback) => {
    expect(errorMessage(thrown, "Failed")).toBe(withFallback);
    expect(errorMessage(thrown)).toBe(withoutFallback);
  });
});

describe("asError", () => {
  it("keeps an Error and wraps anything else with its text or the given message", () => {
    const original = new TypeError("bad");
    expect(asError(original, "other")).toBe(original);
    expect(asError("Failed to get file metadata")).toEqual(new Error("Failed to get file metadata"));
    expect(asError(42, "Failed to fetch")).toEqual(new Error("Failed to fetch"));
  });
});

describe("errorName", () => {
  it.each([
    [new TypeError("token abc"), "TypeError"],
    ["token abc", "unknown error"],
    [null, "unknown error"],
  ])("%s -> %s, never the message", (thrown, expected) => {
    expect(errorName(thrown)).toBe(expected);
  });
});
