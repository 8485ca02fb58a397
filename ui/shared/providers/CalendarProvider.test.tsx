import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const auth = vi.hoisted(() => ({ user: null as { uid: string } | null }));
vi.mock("@/shared/providers/AuthProvider", () => ({ useAuth: () => ({ user: auth.user }) }));
vi.mock("@/shared/services/calendarService", () => ({
  ACCESS_FAILED_TOAST_ID: "calendar-access-failed",
  CALENDAR_MESSAGES: {
    notSignedIn: "User must be authenticated to request calendar access",
    accessFailed: "Failed to get calendar access",
  },
  checkCalendarAccess: vi.fn(),
  fetchCalendarEvents: vi.fn(),
  getCalendarAccessToken: vi.fn(),
  openCalendarConsent: vi.fn(),
}));
vi.mock("@/shared/components/ui/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

import { toast } from "@/shared/components/ui/toast";
import {
  checkCalendarAccess,
  fetchCalendarEvents,
  getCalendarAccessToken,
  openCalendarConsent,
} from "@/shared/services/calendarService";
import {
  addLocalDays,
  CALENDAR_CONTEXT_MISSING,
  CALENDAR_PROVIDER_MESSAGES,
  CalendarProvider,
  CONSENT_RECHECK_MS,
  useCalendar,
} from "./CalendarProvider";

const user = { uid: "u1" };
const event = (id: string) => ({ id, summary: id, start: { dateTime: "" }, end: { dateTime: "" } });

function renderCalendar(props: { autoFetch?: boolean; defaultMaxResults?: number } = {}) {
  const wrapper = ({ children }: { children: ReactNode }) => <CalendarProvider {...props}>{children}</CalendarProvider>;
  return renderHook(() => useCalendar(), { wrapper });
}

beforeEach(() => {
  auth.user = user;
  vi.mocked(checkCalendarAccess).mockReset().mockResolvedValue(true);
  vi.mocked(getCalendarAccessToken).mockReset().mockResolvedValue("at1");
  vi.mocked(fetchCalendarEvents)
    .mockReset()
    .mockResolvedValue([event("e1")]);
  vi.mocked(openCalendarConsent).mockReset().mockResolvedValue();
  vi.mocked(toast.error).mockClear();
});
afterEach(() => vi.useRealTimers());

describe("CalendarProvider", () => {
  it("throws outside a provider", () => {
    expect(() => renderHook(() => useCalendar())).toThrow(CALENDAR_CONTEXT_MISSING);
  });

  it.each([
    ["the frame's", { defaultMaxResults: 10 }, 10],
    ["the home page's", {}, 5],
  ])("%s provider fetches at most its count for now to now + 4 local days", async (_what, props, count) => {
    const { result } = renderCalendar(props);
    await waitFor(() => expect(result.current.events).toEqual([event("e1")]));
    expect(result.current.hasCalendarScope).toBe(true);
    expect(result.current.loading).toBe(false);
    expect(fetchCalendarEvents).toHaveBeenCalledTimes(1);
    const [token, max, start, end] = vi.mocked(fetchCalendarEvents).mock.calls[0];
    expect([token, max]).toEqual(["at1", count]);
    expect(end).toEqual(addLocalDays(start as Date, 4));
  });

  it("adds local calendar days, keeping the time of day", () => {
    const from = new Date(2026, 2, 28, 23, 30);
    expect(addLocalDays(from, 4)).toEqual(new Date(2026, 3, 1, 23, 30));
  });

  it("without a user: no access, no events, and nothing is asked", async () => {
    auth.user = null;
    const { result } = renderCalendar();
    await waitFor(() => expect(result.current.hasCalendarScope).toBe(false));
    await act(() => result.current.refreshEvents());
    expect(checkCalendarAccess).not.toHaveBeenCalled();
    expect(fetchCalendarEvents).not.toHaveBeenCalled();
    await expect(result.current.requestCalendarAccess()).rejects.toThrow(
      "User must be authenticated to request calendar access",
    );
  });

  it("a failed fetch keeps the events, sets the error and toasts it", async () => {
    const { result } = renderCalendar({ autoFetch: false });
    await waitFor(() => expect(result.current.hasCalendarScope).toBe(true));
    await act(() => result.current.refreshEvents(3, 1));
    expect(result.current.events).toEqual([event("e1")]);

    vi.mocked(fetchCalendarEvents).mockRejectedValueOnce(new Error("Failed to fetch calendar events: Nope"));
    await act(() => result.current.refreshEvents());
    expect(result.current.events).toEqual([event("e1")]);
    expect(result.current.error?.message).toBe("Failed to fetch calendar events: Nope");
    expect(toast.error).toHaveBeenLastCalledWith(CALENDAR_PROVIDER_MESSAGES.loadFailed, {
      description: "Failed to fetch calendar events: Nope",
    });

    vi.mocked(getCalendarAccessToken).mockResolvedValueOnce(null);
    await act(() => result.current.refreshEvents());
    expect(result.current.error?.message).toBe(CALENDAR_PROVIDER_MESSAGES.noAccessToken);
  });

  it("after a consent request, checks every 3000 ms until access shows, then fetches", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    vi.mocked(checkCalendarAccess).mockResolvedValue(false);
    const { result } = renderCalendar();
    await waitFor(() => expect(result.current.hasCalendarScope).toBe(false));

    await act(() => result.current.requestCalendarAccess());
    expect(openCalendarConsent).toHaveBeenCalledWith(user);
    expect(result.current.hasCalendarScope).toBe(false);
    const checksAfterRequest = vi.mocked(checkCalendarAccess).mock.calls.length;

    await act(() => vi.advanceTimersByTimeAsync(CONSENT_RECHECK_MS * 3));
    expect(vi.mocked(checkCalendarAccess).mock.calls.length).toBe(checksAfterRequest + 3);
    expect(fetchCalendarEvents).not.toHaveBeenCalled();

    vi.mocked(checkCalendarAccess).mockResolvedValue(true);
    await act(() => vi.advanceTimersByTimeAsync(CONSENT_RECHECK_MS));
    await waitFor(() => expect(result.current.events).toEqual([event("e1")]));
    expect(result.current.hasCalendarScope).toBe(true);

    // Granted: the checks stop.
    const checks = vi.mocked(checkCalendarAccess).mock.calls.length;
    await act(() => vi.advanceTimersByTimeAsync(CONSENT_RECHECK_MS * 3));
    expect(vi.mocked(checkCalendarAccess).mock.calls.length).toBe(checks);
  });

  it("a consent that cannot open toasts and rejects", async () => {
    vi.mocked(openCalendarConsent).mockRejectedValue(new Error("no browser"));
    const { result } = renderCalendar();
    await waitFor(() => expect(result.current.hasCalendarScope).toBe(true));
    await expect(act(() => result.current.requestCalendarAccess())).rejects.toThrow("no browser");
    expect(toast.error).toHaveBeenCalledWith("Failed to get calendar access", { id: "calendar-access-failed" });
  });
});
