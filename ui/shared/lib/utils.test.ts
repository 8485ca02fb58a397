import { describe, expect, it } from "vitest";
import { cn, formatShortDate } from "./utils";

describe("cn", () => {
  it.each([
    [["px-2", "px-4"], "px-4"],
    [["px-2", false, "", null, undefined, "py-1"], "px-2 py-1"],
    [["text-sm", { "font-bold": true, hidden: false }, ["mt-1", ["mb-2"]]], "text-sm font-bold mt-1 mb-2"],
    [["bg-accent", "bg-white"], "bg-white"],
    [["hover:bg-accent", "hover:bg-gray-100"], "hover:bg-gray-100"],
    [["h-10 px-4", "h-9"], "px-4 h-9"],
  ])("cn(%j) -> %s", (args, expected) => {
    expect(cn(...args)).toBe(expected);
  });
});

describe("formatShortDate", () => {
  it.each([
    [new Date(2025, 0, 5, 12), "Jan 5, 2025"],
    [new Date(2024, 11, 31, 23, 59).getTime(), "Dec 31, 2024"],
    ["2023-07-14T12:00:00", "Jul 14, 2023"],
  ])("formats %s as %s", (input, expected) => {
    expect(formatShortDate(input)).toBe(expected);
  });
});
