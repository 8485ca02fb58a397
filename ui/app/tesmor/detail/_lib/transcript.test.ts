import { describe, expect, it } from "vitest";
import { formatTranscriptTime, transcriptString } from "./transcript";

describe("transcript", () => {
  it.each([
    [0, "00:00"],
    [59_999, "00:59"],
    [65_500, "01:05"],
    [3_600_000, "60:00"],
    [4_530_000, "75:30"],
  ])("a start at %d ms reads %s", (ms, text) => {
    expect(formatTranscriptTime(ms)).toBe(text);
  });

  it("writes one speaker line per entry, Speaker for an empty label, nothing for none", () => {
    const entries = [
      { start: 0, end: 1, speakerLabel: "Ada", text: "Hi" },
      { start: 1, end: 2, speakerLabel: "", text: "Hello" },
    ];
    expect(transcriptString(entries)).toBe("Ada: Hi\nSpeaker: Hello");
    expect(transcriptString([])).toBe("");
  });
});
