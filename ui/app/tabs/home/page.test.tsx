import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { TesmorDisplayData } from "@/shared/services/tesmorStore";

const nav = vi.hoisted(() => ({ router: { push: vi.fn(), replace: vi.fn() } }));
vi.mock("next/navigation", () => ({ useRouter: () => nav.router, usePathname: () => "/tabs/home" }));
const authState = vi.hoisted(() => ({ user: null as { uid: string } | null }));
vi.mock("@/shared/providers/AuthProvider", () => ({ useAuth: () => ({ user: authState.user }) }));
vi.mock("@/shared/services/authService", () => import("@/shared/services/testing/fakeAuthService"));
const store = vi.hoisted(() => ({
  onList: null as null | ((list: unknown[], fromCache: boolean) => void),
  onError: null as null | ((error: Error) => void),
}));
vi.mock("@/shared/services/tesmorStore", () => ({
  fetchTesmorsDisplayDataList: vi.fn(),
  watchTesmorsDisplayDataList: vi.fn((_uid: string, onList: () => void, onError: () => void) => {
    store.onList = onList;
    store.onError = onError;
    return () => {};
  }),
}));
vi.mock("@/shared/services/calendarService", () => ({
  ACCESS_FAILED_TOAST_ID: "x",
  CALENDAR_MESSAGES: { notSignedIn: "n", accessFailed: "f" },
  checkCalendarAccess: vi.fn(),
  fetchCalendarEvents: vi.fn(),
  getCalendarAccessToken: vi.fn(async () => "at1"),
  openCalendarConsent: vi.fn(async () => {}),
}));
const permissions = vi.hoisted(() => ({ allowed: true, refreshPermissions: vi.fn(async () => ({})) }));
vi.mock("@/shared/providers/PermissionsContext", () => ({
  usePermissions: () => ({ refreshPermissions: permissions.refreshPermissions }),
}));
vi.mock("@/shared/hooks/usePermissionCheck", () => ({ usePermissionCheck: () => async () => permissions.allowed }));
vi.mock("@/shared/services/analytics", () => ({
  AnalyticsEvent: { CALENDAR_RECORDING_STARTED: "desktop_calendar_recording_started" },
  AnalyticsProperty: { TESMOR_TITLE: "tesmor_title", SOURCE: "source" },
  trackEvent: vi.fn(),
}));
vi.mock("@/shared/components/ui/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

import { browserLocation } from "@/shared/lib/location";
import { trackEvent } from "@/shared/services/analytics";
import { checkCalendarAccess, fetchCalendarEvents } from "@/shared/services/calendarService";
import * as fake from "@/shared/services/testing/fakeAuthService";
import { fetchTesmorsDisplayDataList } from "@/shared/services/tesmorStore";
import { UPCOMING_MEETING_TITLE_KEY } from "@/shared/storage/keys";
import { TesmorsProvider, useTesmors } from "./_components/TesmorsProvider";
import { HOME_TEXTS, UPCOMING_TEXTS } from "./_lib/homeText";
import HomePage from "./page";

const user = fake.fakeUser({ uid: "u1" });
const inMinutes = (minutes: number) => new Date(Date.now() + minutes * 60_000).toISOString();
const meeting = (id: string, minutes: number, attendees?: unknown[]) => ({
  id,
  summary: `Meeting ${id}`,
  start: { dateTime: inMinutes(minutes) },
  end: { dateTime: inMinutes(minutes + 30) },
  attendees,
});
const tesmor = (id: string, name: string, dateCreated = new Date()): TesmorDisplayData => ({
  id,
  name,
  emoji: "",
  dateCreated,
  durationInSeconds: 60,
  tesmorType: "audioRecording",
});

beforeEach(() => {
  fake.resetFakeAuth();
  fake.fakeAuthState.current = user;
  authState.user = user;
  store.onList = null;
  permissions.allowed = true;
  vi.mocked(checkCalendarAccess).mockReset().mockResolvedValue(true);
  vi.mocked(fetchCalendarEvents).mockReset().mockResolvedValue([]);
  vi.mocked(fetchTesmorsDisplayDataList).mockReset().mockResolvedValue([]);
  vi.mocked(trackEvent).mockClear();
});

describe("home page", () => {
  it("asks for 5 events and starts a meeting that is due", async () => {
    vi.mocked(fetchCalendarEvents).mockResolvedValue([meeting("soon", 5, []), meeting("later", 90)] as never);
    const replace = vi.spyOn(browserLocation, "replace").mockImplementation(() => {});
    render(<HomePage />);

    const soon = await screen.findByText("Meeting soon", {}, { timeout: 3000 });
    expect(vi.mocked(fetchCalendarEvents).mock.calls.every(([, max]) => max === 5)).toBe(true);
    const row = soon.closest("[data-event-id]") as HTMLElement;
    expect(within(row).getByAltText(UPCOMING_TEXTS.calendarIconAlt)).toHaveAttribute(
      "src",
      "/icons/googleCalendarIcon.png",
    );
    const later = screen.getByText("Meeting later").closest("[data-event-id]") as HTMLElement;
    expect(later).toHaveTextContent(/In (1 hour, 29 mins|1 hour, 30 mins)/);

    await userEvent.click(within(row).getByRole("button", { name: UPCOMING_TEXTS.start }));
    expect(localStorage.getItem(UPCOMING_MEETING_TITLE_KEY)).toBe("Meeting soon");
    expect(replace).toHaveBeenCalledWith("/create-new-tesmor/recording");
    expect(trackEvent).toHaveBeenCalledWith("desktop_calendar_recording_started", {
      tesmor_title: "Meeting soon",
      calendar_event_id: "soon",
      event_duration_tesmors: 30,
      has_participants: false,
    });
  });

  it("a refused permission check neither stores the title nor leaves the page", async () => {
    permissions.allowed = false;
    vi.mocked(fetchCalendarEvents).mockResolvedValue([meeting("soon", 2)] as never);
    const replace = vi.spyOn(browserLocation, "replace").mockImplementation(() => {});
    render(<HomePage />);
    const row = (await screen.findByText("Meeting soon", {}, { timeout: 3000 })).closest("[data-event-id]")!;
    await userEvent.click(within(row as HTMLElement).getByRole("button", { name: UPCOMING_TEXTS.start }));
    expect(localStorage.getItem(UPCOMING_MEETING_TITLE_KEY)).toBeNull();
    expect(replace).not.toHaveBeenCalled();
    expect(trackEvent).not.toHaveBeenCalled();
  });

  it.each([
    ["no calendar access", false, undefined, UPCOMING_TEXTS.connect],
    ["no events", true, [], UPCOMING_TEXTS.empty],
    ["a failed fetch", true, new Error("down"), UPCOMING_TEXTS.failed],
  ])("%s shows its text after the fade", async (_what, access, events, text) => {
    vi.mocked(checkCalendarAccess).mockResolvedValue(access);
    if (events instanceof Error) vi.mocked(fetchCalendarEvents).mockRejectedValue(events);
    else if (events) vi.mocked(fetchCalendarEvents).mockResolvedValue(events);
    render(<HomePage />);
    expect(await screen.findByText(text, {}, { timeout: 3000 })).toBeInTheDocument();
  });

  it("lists tesmors live, by day, each a link to its detail page", async () => {
    render(<HomePage />);
    expect(await screen.findByText(HOME_TEXTS.noTesmors.trim(), { exact: false })).toBeInTheDocument();
    act(() => store.onList!([tesmor("t1", "Standup"), tesmor("t0", "Kickoff", new Date(2020, 0, 5, 9))], false));
    const link = await screen.findByRole("link", { name: "Open meeting: Standup" });
    expect(link).toHaveAttribute("href", "/tesmor/detail?id=t1");
    expect(screen.getByRole("region", { name: "EARLIER TODAY" })).toContainElement(link);
    expect(screen.getByRole("region", { name: "JAN 5 2020" })).toHaveTextContent("Kickoff");
  });

  it("shows a failed read with a reload link", async () => {
    vi.mocked(fetchTesmorsDisplayDataList).mockRejectedValue(new Error("denied"));
    const reload = vi.spyOn(browserLocation, "reload").mockImplementation(() => {});
    render(<HomePage />);
    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent(`${HOME_TEXTS.tesmorsError}${HOME_TEXTS.readFailed}`);
    await userEvent.click(within(alert).getByRole("button", { name: HOME_TEXTS.tryAgainLink }));
    expect(reload).toHaveBeenCalled();
  });
});

describe("TesmorsProvider", () => {
  it("throws outside a provider", () => {
    const Probe = () => (useTesmors(), null);
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow(HOME_TEXTS.tesmorsContextMissing);
  });

  type Seen = { ids: string[]; loading: boolean; error: string | null; waiting: boolean };
  function probeProvider() {
    const seen: Seen[] = [];
    const Probe = () => {
      const { tesmors, loading, error, waiting } = useTesmors();
      seen.push({ ids: tesmors.map((t) => t.id), loading, error, waiting });
      return null;
    };
    render(
      <TesmorsProvider>
        <Probe />
      </TesmorsProvider>,
    );
    return seen;
  }
  const deferred = () => {
    let answer!: (list: TesmorDisplayData[]) => void;
    let fail!: (error: unknown) => void;
    vi.mocked(fetchTesmorsDisplayDataList).mockReturnValueOnce(
      new Promise((resolve, reject) => ((answer = resolve), (fail = reject))),
    );
    return { answer: (list: TesmorDisplayData[]) => answer(list), fail: (error: unknown) => fail(error) };
  };

  it("the newest list wins: a read started before a snapshot answers older data; a listener failure keeps the list", async () => {
    const read = deferred();
    const seen = probeProvider();
    await waitFor(() => expect(store.onList).not.toBeNull());
    act(() => store.onList!([tesmor("snap", "From snapshot")], false));
    expect(seen.at(-1)!.ids).toEqual(["snap"]);
    await act(async () => read.answer([tesmor("read", "From read")]));
    expect(seen.at(-1)).toEqual({ ids: ["snap"], loading: false, error: null, waiting: false });
    act(() => store.onList!([tesmor("snap2", "Newer")], false));
    expect(seen.at(-1)!.ids).toEqual(["snap2"]);
    act(() => store.onError!(new Error("gone")));
    expect(seen.at(-1)).toEqual({ ids: ["snap2"], loading: false, error: HOME_TEXTS.listenFailed, waiting: false });
  });

  it.each([
    ["refused", { code: "permission-denied" }],
    ["out of reach", { code: "unavailable" }],
  ])("a one-off read %s hides no live list, and a good snapshot clears an error", async (_case, failure) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const read = deferred();
    const seen = probeProvider();
    await waitFor(() => expect(store.onList).not.toBeNull());
    act(() => store.onList!([tesmor("snap", "Live")], false));
    await act(async () => read.fail(failure));
    expect(seen.at(-1)).toEqual({ ids: ["snap"], loading: false, error: null, waiting: false });

    act(() => store.onError!(new Error("gone")));
    act(() => store.onList!([tesmor("snap", "Live")], false));
    expect(seen.at(-1)).toEqual({ ids: ["snap"], loading: false, error: null, waiting: false });
  });

  it("with the store out of reach and nothing read yet, waits instead of listing nothing or failing", async () => {
    const read = deferred();
    const seen = probeProvider();
    await waitFor(() => expect(store.onList).not.toBeNull());
    act(() => store.onList!([], true));
    await act(async () => read.fail({ code: "unavailable" }));
    expect(seen.at(-1)).toEqual({ ids: [], loading: true, error: null, waiting: true });
    act(() => store.onList!([tesmor("t1", "Back")], false));
    expect(seen.at(-1)).toEqual({ ids: ["t1"], loading: false, error: null, waiting: false });
  });

  it("a start while the store is out of reach shows the user's last list, never another user's", async () => {
    const first = deferred();
    const seen = probeProvider();
    await waitFor(() => expect(store.onList).not.toBeNull());
    act(() => store.onList!([tesmor("t1", "Standup")], false));
    await act(async () => first.fail({ code: "unavailable" }));
    cleanup();

    // The next start: the cache alone has nothing and the read does not get through.
    const second = deferred();
    const again = probeProvider();
    act(() => store.onList!([], true));
    // Shown at once, while the read is still under way (a network that hangs).
    expect(again.at(-1)).toEqual({ ids: ["t1"], loading: false, error: null, waiting: false });
    await act(async () => second.fail({ code: "unavailable" }));
    expect(again.at(-1)).toEqual({ ids: ["t1"], loading: false, error: null, waiting: false });

    cleanup();
    fake.fakeAuthState.current = fake.fakeUser({ uid: "u2" });
    deferred();
    const other = probeProvider();
    await waitFor(() => expect(other.at(-1)!.loading).toBe(true));
    expect(other.at(-1)!.ids).toEqual([]);
    expect(seen.length).toBeGreaterThan(0);
  });

  it("a real read failure with no list shows the error", async () => {
    const read = deferred();
    const seen = probeProvider();
    await waitFor(() => expect(store.onList).not.toBeNull());
    await act(async () => read.fail({ code: "permission-denied" }));
    expect(seen.at(-1)).toEqual({ ids: [], loading: false, error: HOME_TEXTS.readFailed, waiting: false });
  });

  it("the previous user's list goes the moment the user changes", async () => {
    const seen = probeProvider();
    await waitFor(() => expect(store.onList).not.toBeNull());
    act(() => store.onList!([tesmor("mine", "Mine")], false));
    expect(seen.at(-1)!.ids).toEqual(["mine"]);
    act(() => fake.fakeAuthState.set(null));
    expect(seen.at(-1)).toEqual({ ids: [], loading: false, error: null, waiting: false });
  });

  it("with no user reads nothing and stops loading", async () => {
    fake.fakeAuthState.current = null;
    const seen: boolean[] = [];
    const Probe = () => (seen.push(useTesmors().loading), null);
    render(
      <TesmorsProvider>
        <Probe />
      </TesmorsProvider>,
    );
    await waitFor(() => expect(seen.at(-1)).toBe(false));
    expect(fetchTesmorsDisplayDataList).not.toHaveBeenCalled();
  });
});
