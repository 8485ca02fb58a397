import { describe, expect, it } from "vitest";
import { formatElapsed, parseElapsed } from "./elapsed";

describe("formatElapsed", () => {
  it.each([
    [0, "00:00"],
    [65, "01:05"],
    [3725, "62:05"],
    [6000, "100:00"],
    [59.9, "00:59"],
    [-3, "00:00"],
  ])("%s s is %s", (seconds, text) => {
    expect(formatElapsed(seconds)).toBe(text);
  });
});

describe("parseElapsed", () => {
  it.each([
    ["02:05", 125],
    ["62:05", 3725],
    ["100:00", 6000],
    ["00:00", 0],
    ["N/A", 0],
    ["", 0],
  ])("%s is %i seconds", (formatted, seconds) => {
    expect(parseElapsed(formatted)).toBe(seconds);
  });

  it("reads back every whole second formatElapsed writes", () => {
    for (const seconds of [0, 1, 59, 60, 61, 599, 3599, 3600, 36000]) {
      expect(parseElapsed(formatElapsed(seconds))).toBe(seconds);
    }
  });
});
