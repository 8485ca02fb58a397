import { describe, expect, it } from "vitest";
import type { TesmorDisplayData } from "@/shared/services/tesmorStore";
import { dayLabel, groupByDay } from "./dayGroups";
import { countdownText, eventMinutes, eventTime, formatStartTime, startsSoon } from "./upcoming";

const NOW = new Date(2026, 5, 15, 10, 0, 0).getTime();

describe("upcoming meeting countdown", () => {
  it.each([
    [659, true, null],
    [660, false, "In 11 mins"],
    [60 * 60, false, "In 1 hour"],
    [65 * 60, false, "In 1 hour, 5 mins"],
    [7200, false, "In 2 hours"],
    [86_460, false, "In 1 day, 1 min"],
    [2 * 86_400 + 3600, false, "In 2 days, 1 hour"],
    [86_400 + 2 * 3600 + 45 * 60, false, "In 1 day, 2 hours, 45 mins"],
    [-300, true, null],
  ])("%i s ahead: Start %s, %s", (seconds, start, text) => {
    const at = NOW + seconds * 1000;
    expect(startsSoon(at, NOW)).toBe(start);
    if (text) expect(countdownText(at, NOW)).toBe(text);
  });

  it("formats the start time in en-US and the length in whole minutes", () => {
    expect(formatStartTime(new Date(2026, 5, 15, 15, 5).getTime())).toBe("3:05 PM");
    expect(formatStartTime(new Date(2026, 5, 15, 0, 30).getTime())).toBe("12:30 AM");
    expect(eventMinutes(0, 29.6 * 60000)).toBe(30);
  });

  it("reads an all-day event's bare date as midnight UTC", () => {
    expect(eventTime("2026-06-16")).toBe(Date.UTC(2026, 5, 16));
    expect(eventTime("2026-06-16T09:30:00+02:00")).toBe(Date.UTC(2026, 5, 16, 7, 30));
  });
});

const tesmor = (id: string, dateCreated: Date): TesmorDisplayData => ({
  id,
  name: id,
  emoji: "",
  dateCreated,
  durationInSeconds: 1,
  tesmorType: "audioRecording",
});

describe("tesmor day groups", () => {
  const now = new Date(2026, 5, 15, 10, 0);

  it.each([
    [new Date(2026, 5, 15, 0, 1), "EARLIER TODAY"],
    [new Date(2026, 5, 14, 23, 59), "JUN 14"],
    [new Date(2026, 11, 3, 9, 0), "DEC 3"],
    [new Date(2026, 0, 5, 9, 0), "JAN 5"],
    [new Date(2025, 0, 5, 9, 0), "JAN 5 2025"],
  ])("%s is labelled %s", (date, label) => {
    expect(dayLabel(date, now)).toBe(label);
  });

  it("puts today first, then later days first, newest first inside a group", () => {
    const groups = groupByDay(
      [
        tesmor("yesterday-late", new Date(2026, 5, 14, 23, 59)),
        tesmor("today-early", new Date(2026, 5, 15, 0, 1)),
        tesmor("last-year", new Date(2025, 0, 5, 9, 0)),
        // A date after today (a clock set wrong) still comes after today's group.
        tesmor("future", new Date(2026, 5, 20, 9, 0)),
        tesmor("today-late", new Date(2026, 5, 15, 9, 0)),
        tesmor("this-year", new Date(2026, 0, 5, 9, 0)),
        tesmor("yesterday-early", new Date(2026, 5, 14, 8, 0)),
      ],
      now,
    );
    expect(groups.map((g) => [g.label, g.tesmors.map((t) => t.id)])).toEqual([
      ["EARLIER TODAY", ["today-late", "today-early"]],
      ["JUN 20", ["future"]],
      ["JUN 14", ["yesterday-late", "yesterday-early"]],
      ["JAN 5", ["this-year"]],
      ["JAN 5 2025", ["last-year"]],
    ]);
  });
});
