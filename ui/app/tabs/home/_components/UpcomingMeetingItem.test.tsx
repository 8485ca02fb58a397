import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("@/shared/providers/PermissionsContext", () => ({
  usePermissions: () => ({ refreshPermissions: async () => ({}) }),
}));
vi.mock("@/shared/hooks/usePermissionCheck", () => ({ usePermissionCheck: () => async () => true }));
vi.mock("@/shared/services/analytics", () => ({
  AnalyticsEvent: { CALENDAR_RECORDING_STARTED: "desktop_calendar_recording_started" },
  AnalyticsProperty: { TESMOR_TITLE: "tesmor_title" },
  trackEvent: vi.fn(),
}));

import { browserLocation } from "@/shared/lib/location";
import { trackEvent } from "@/shared/services/analytics";
import type { CalendarEvent } from "@/shared/services/calendarService";
import { UPCOMING_MEETING_TITLE_KEY } from "@/shared/storage/keys";
import { UPCOMING_TEXTS } from "../_lib/homeText";
import { UpcomingMeetingItem } from "./UpcomingMeetingItem";

const NOW = new Date(2026, 5, 15, 10, 0, 0).getTime();
const event = (secondsAhead: number, fields: Partial<CalendarEvent> = {}) =>
  ({
    id: "e1",
    summary: "Planning",
    start: { dateTime: new Date(NOW + secondsAhead * 1000).toISOString() },
    end: { dateTime: new Date(NOW + secondsAhead * 1000 + 30 * 60_000).toISOString() },
    ...fields,
  }) as CalendarEvent;

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  vi.mocked(trackEvent).mockClear();
});
afterEach(() => vi.useRealTimers());

const show = async (item: CalendarEvent) => {
  const view = render(<UpcomingMeetingItem event={item} />);
  await act(() => vi.advanceTimersByTimeAsync(0));
  return view;
};
const startButton = () => screen.queryByRole("button", { name: UPCOMING_TEXTS.start });

describe("an upcoming meeting's row", () => {
  it("offers Start the moment fewer than 660 s are left, not at the next minute's tick", async () => {
    await show(event(670));
    expect(screen.getByText("In 11 mins")).toBeInTheDocument();
    expect(startButton()).toBeNull();

    await act(() => vi.advanceTimersByTimeAsync(9_999));
    expect(startButton()).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(2));
    expect(startButton()).toBeInTheDocument();
  });

  it("draws the countdown for the time of the draw", async () => {
    const item = event(12 * 60 + 30);
    const view = await show(item);
    expect(screen.getByText("In 12 mins")).toBeInTheDocument();
    // 40 s later a redraw from above (no tick in between) reads 11 min 50 s.
    await act(() => vi.advanceTimersByTimeAsync(0));
    vi.setSystemTime(NOW + 40_000);
    view.rerender(<UpcomingMeetingItem event={{ ...item }} />);
    expect(screen.getByText("In 11 mins")).toBeInTheDocument();
  });

  it("starts an event without a title as an untitled meeting", async () => {
    const replace = vi.spyOn(browserLocation, "replace").mockImplementation(() => {});
    const untitled = event(60, { summary: undefined as unknown as string });
    await show(untitled);
    await act(async () => fireEvent.click(startButton()!));
    expect(localStorage.getItem(UPCOMING_MEETING_TITLE_KEY)).toBe("");
    expect(trackEvent).toHaveBeenCalledWith(
      "desktop_calendar_recording_started",
      expect.objectContaining({ tesmor_title: "" }),
    );
    expect(replace).toHaveBeenCalledWith("/create-new-tesmor/recording");
    expect(document.body.textContent).not.toContain("undefined");
  });

  it.each([
    ["no start", { start: { dateTime: "" } }, false],
    ["no end", { end: { dateTime: "" } }, true],
    ["neither", { start: { dateTime: "" }, end: { dateTime: "" } }, false],
    ["a start that names no time", { start: { dateTime: "soon" } }, false],
  ])("an event with %s reads no NaN, can be started, and sends no NaN", async (_case, fields, hasStart) => {
    vi.spyOn(browserLocation, "replace").mockImplementation(() => {});
    await show(event(3600, fields as Partial<CalendarEvent>));
    expect(document.body.textContent).not.toMatch(/NaN/);
    if (hasStart) expect(screen.getByText("In 1 hour")).toBeInTheDocument();
    fireEvent.pointerEnter(screen.getByText("Planning"));
    const start = startButton() ?? screen.getByRole("button", { name: UPCOMING_TEXTS.startNow });
    await act(async () => fireEvent.click(start));
    const [, properties] = vi.mocked(trackEvent).mock.calls[0] as [string, Record<string, unknown>];
    expect(Object.values(properties).some((value) => Number.isNaN(value))).toBe(false);
    expect(properties).not.toHaveProperty("event_duration_tesmors");
  });
});
