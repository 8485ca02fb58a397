import { beforeEach, describe, expect, it, vi } from "vitest";
import type { User } from "firebase/auth";
import { installPageApiStub, type PageApiStub } from "@/shared/appshell/testing/pageApiStub";
import { CALLBACK_TIME_LIMIT_MS } from "@/shared/storage/pendingCallbacks";

const store = vi.hoisted(() => ({
  tokens: null as null | { access_token: string; refresh_token?: string },
  getStoredCalendarTokens: vi.fn(),
  setStoredCalendarTokens: vi.fn(),
  clearStoredCalendarTokens: vi.fn(),
}));
vi.mock("./tesmorStore", () => ({
  getStoredCalendarTokens: store.getStoredCalendarTokens,
  setStoredCalendarTokens: store.setStoredCalendarTokens,
  clearStoredCalendarTokens: store.clearStoredCalendarTokens,
}));
vi.mock("./ServerApi", () => ({ exchangeCalendarCode: vi.fn(), refreshCalendarAccessToken: vi.fn() }));
vi.mock("./firebaseApp", () => ({ auth: {} }));
vi.mock("./authState", () => ({ waitForAuthUser: vi.fn(async () => null) }));
vi.mock("firebase/auth", () => ({ GoogleAuthProvider: vi.fn(), signInWithPopup: vi.fn() }));
vi.mock("@/shared/components/ui/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

import { toast } from "@/shared/components/ui/toast";
import { googleAccountsUrl, googleApiUrl, webUrl } from "@/shared/config/build";
import { exchangeCalendarCode, refreshCalendarAccessToken } from "./ServerApi";
import {
  CALENDAR_MESSAGES,
  CALENDAR_SCOPE,
  calendarConsentUrl,
  checkCalendarAccess,
  clearCalendarTokens,
  fetchCalendarEvents,
  handleCalendarDeepLink,
  openCalendarConsent,
  processCalendarCode,
} from "./calendarService";

const user = { uid: "u1", email: "a+b@example.test" } as unknown as User;
const json = (status: number, body: unknown, statusText = "") =>
  new Response(JSON.stringify(body), { status, statusText, headers: { "Content-Type": "application/json" } });

let fetchMock: ReturnType<typeof vi.fn>;
/** Answers calendar requests in order; records [url, Authorization]. */
function calendarAnswers(...answers: Response[]) {
  fetchMock = vi.fn(async (url: string, init?: RequestInit) => {
    void url;
    void init;
    const next = answers.shift();
    if (!next) throw new Error("unexpected request");
    return next;
  });
  vi.stubGlobal("fetch", fetchMock);
}
const requested = () =>
  fetchMock.mock.calls.map(([url, init]) => [url, (init?.headers as Record<string, string>).Authorization]);

beforeEach(() => {
  store.tokens = null;
  store.getStoredCalendarTokens.mockReset().mockImplementation(async () => store.tokens);
  store.setStoredCalendarTokens.mockReset().mockImplementation(async (access: string, refresh?: string) => {
    store.tokens = { access_token: access, refresh_token: refresh ?? store.tokens?.refresh_token };
  });
  store.clearStoredCalendarTokens.mockReset();
  vi.mocked(refreshCalendarAccessToken).mockReset();
  vi.mocked(exchangeCalendarCode).mockReset();
  for (const fn of Object.values(toast)) vi.mocked(fn).mockClear();
});

describe("consent URL", () => {
  it("carries the query keys in order, the scope unencoded, the web redirect and the state last", () => {
    const state = '{"timestamp":1,"csrf":"r"}';
    const url = new URL(calendarConsentUrl(user.email, state));
    expect(`${url.origin}${url.pathname}`).toBe(`${googleAccountsUrl()}/o/oauth2/auth`);
    expect([...url.searchParams.keys()]).toEqual([
      "client_id",
      "redirect_uri",
      "response_type",
      "scope",
      "prompt",
      "login_hint",
      "include_granted_scopes",
      "access_type",
      "state",
    ]);
    expect(url.searchParams.get("redirect_uri")).toBe(`${webUrl()}/appshell-auth/gcal-callback`);
    expect(url.searchParams.get("login_hint")).toBe("a+b@example.test");
    expect(url.searchParams.get("state")).toBe(state);
    const raw = calendarConsentUrl(user.email, state);
    expect(raw).toContain(`&scope=${CALENDAR_SCOPE}&`);
    expect(raw).toContain("&login_hint=a%2Bb%40example.test&");
    expect(calendarConsentUrl(null, state)).toContain("&login_hint=&");
  });

  it("opens in the default browser on the desktop with a fresh state each time, and refuses without a user", async () => {
    const stub: PageApiStub = installPageApiStub({ commands: { "plugin:opener|open_url": () => null } });
    await openCalendarConsent(user);
    await openCalendarConsent(user);
    const opened = stub.invoke.mock.calls
      .filter(([cmd]) => cmd === "plugin:opener|open_url")
      .map(([, args]) => new URL((args as { url: string }).url));
    expect(opened).toHaveLength(2);
    const [first, second] = opened.map((url) => JSON.parse(url.searchParams.get("state")!));
    expect(Object.keys(first)).toEqual(["timestamp", "csrf"]);
    expect(first.csrf).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(second.csrf).not.toBe(first.csrf);
    expect(toast.info).toHaveBeenCalledWith(CALENDAR_MESSAGES.requesting, {
      description: CALENDAR_MESSAGES.requestingDescription,
      duration: 10000,
    });

    await expect(openCalendarConsent(null)).rejects.toThrow(CALENDAR_MESSAGES.notSignedIn);
    expect(toast.error).toHaveBeenCalledWith(CALENDAR_MESSAGES.accessFailed, expect.anything());
  });
});

describe("clearCalendarTokens", () => {
  const never = new Promise<void>(() => {});
  it.each([
    // Made in the test: a rejection made while the table is collected goes unhandled.
    ["answers once kept, without waiting for the store", 0, () => never, 0],
    ["with a wait, answers when the store has it", 3000, () => Promise.resolve(), 0],
    ["with a wait, answers when the store refuses it", 3000, () => Promise.reject(new Error("gone")), 0],
    ["with a wait, answers at its end when the store never answers", 3000, () => never, 3000],
  ])("%s", async (_, waitForStoreMs, makeStored, answeredAt) => {
    vi.useFakeTimers();
    try {
      const stored = makeStored();
      stored.catch(() => {});
      store.clearStoredCalendarTokens.mockResolvedValueOnce({ stored });
      let answered = false;
      const done = clearCalendarTokens(user, { waitForStoreMs }).then(() => (answered = true));
      await vi.advanceTimersByTimeAsync(Math.max(answeredAt - 1, 0));
      expect(answered).toBe(answeredAt === 0);
      await vi.advanceTimersByTimeAsync(1);
      await done;
      expect(store.clearStoredCalendarTokens).toHaveBeenCalledWith(user);
    } finally {
      vi.useRealTimers();
    }
  });

  it("never throws, also when the clear cannot be kept", async () => {
    store.clearStoredCalendarTokens.mockRejectedValueOnce(new Error("storage full"));
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(clearCalendarTokens(user, { waitForStoreMs: 3000 })).resolves.toBeUndefined();
    expect(error).toHaveBeenCalled();
  });
});

describe("checkCalendarAccess", () => {
  const list = `${googleApiUrl()}/calendar/v3/users/me/calendarList?maxResults=1`;

  it("is false without a user or a stored token, without asking the calendar", async () => {
    calendarAnswers();
    expect(await checkCalendarAccess()).toBe(false);
    expect(await checkCalendarAccess(user)).toBe(false);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("is true when the stored token reads the calendar list", async () => {
    store.tokens = { access_token: "at1" };
    calendarAnswers(json(200, { items: [] }));
    expect(await checkCalendarAccess(user)).toBe(true);
    expect(requested()).toEqual([[list, "Bearer at1"]]);
  });

  it("401 without a refresh token: no access and no server call", async () => {
    store.tokens = { access_token: "at1" };
    calendarAnswers(json(401, {}));
    expect(await checkCalendarAccess(user)).toBe(false);
    expect(refreshCalendarAccessToken).not.toHaveBeenCalled();
  });

  it("403, refresh, 403 again: no access, the refreshed token stays stored", async () => {
    store.tokens = { access_token: "at1", refresh_token: "rt1" };
    vi.mocked(refreshCalendarAccessToken).mockResolvedValue({ access_token: "at2", expires_in: 3600 });
    calendarAnswers(json(403, {}), json(403, {}));
    expect(await checkCalendarAccess(user)).toBe(false);
    expect(refreshCalendarAccessToken).toHaveBeenCalledWith({ user }, "rt1");
    expect(store.setStoredCalendarTokens).toHaveBeenCalledWith("at2", "rt1", 3600, user);
    expect(store.tokens).toEqual({ access_token: "at2", refresh_token: "rt1" });
    expect(requested()).toEqual([
      [list, "Bearer at1"],
      [list, "Bearer at2"],
    ]);
  });

  it.each([
    ["a refresh that works", { access_token: "at2" }, [json(401, {}), json(200, {})], true],
    ["a refresh without a token", null, [json(401, {})], false],
    ["another failure", null, [json(500, {})], false],
  ])("%s", async (_what, refreshed, answers, verdict) => {
    store.tokens = { access_token: "at1", refresh_token: "rt1" };
    vi.mocked(refreshCalendarAccessToken).mockResolvedValue(refreshed);
    calendarAnswers(...answers);
    expect(await checkCalendarAccess(user)).toBe(verdict);
  });

  it("never throws", async () => {
    store.tokens = { access_token: "at1" };
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => {
        throw new TypeError("network down");
      }),
    );
    expect(await checkCalendarAccess(user)).toBe(false);
  });
});

describe("fetchCalendarEvents", () => {
  it("asks with the query keys in order and maps items, an all-day date into dateTime", async () => {
    calendarAnswers(
      json(200, {
        items: [
          { id: "e1", summary: "Sync", start: { dateTime: "2026-03-02T10:00:00Z", timeZone: "UTC" }, end: {} },
          { id: "e2", summary: "Offsite", start: { date: "2026-03-03" }, end: { date: "2026-03-04" }, attendees: [] },
        ],
      }),
    );
    const start = new Date("2026-03-01T09:00:00.000Z");
    const end = new Date("2026-03-05T09:00:00.000Z");
    const events = await fetchCalendarEvents("at1", 5, start, end);
    const [[url, auth]] = requested();
    expect(auth).toBe("Bearer at1");
    const parsed = new URL(url as string);
    expect(parsed.pathname).toBe(new URL(`${googleApiUrl()}/calendar/v3/calendars/primary/events`).pathname);
    expect([...parsed.searchParams.entries()]).toEqual([
      ["maxResults", "5"],
      ["timeMin", "2026-03-01T09:00:00.000Z"],
      ["timeMax", "2026-03-05T09:00:00.000Z"],
      ["orderBy", "startTime"],
      ["singleEvents", "true"],
    ]);
    expect(events.map((e) => [e.id, e.start.dateTime, e.end.dateTime])).toEqual([
      ["e1", "2026-03-02T10:00:00Z", ""],
      ["e2", "2026-03-03", "2026-03-04"],
    ]);
    expect(events[1].attendees).toEqual([]);
  });

  it("leaves timeMax out without an end, and names the API's message on failure", async () => {
    calendarAnswers(json(200, { items: [] }));
    await fetchCalendarEvents("at1");
    expect(new URL(requested()[0][0] as string).searchParams.has("timeMax")).toBe(false);
    expect(new URL(requested()[0][0] as string).searchParams.get("maxResults")).toBe("10");

    calendarAnswers(json(401, { error: { message: "Invalid Credentials" } }));
    await expect(fetchCalendarEvents("at1")).rejects.toThrow("Failed to fetch calendar events: Invalid Credentials");
    calendarAnswers(new Response("oops", { status: 502, statusText: "Bad Gateway" }));
    await expect(fetchCalendarEvents("at1")).rejects.toThrow("Failed to fetch calendar events: Bad Gateway");
  });
});

describe("processCalendarCode", () => {
  const redirect = `${webUrl()}/appshell-auth/gcal-callback`;

  it("stores the exchanged tokens and reports access", async () => {
    vi.mocked(exchangeCalendarCode).mockResolvedValue({ access_token: "at1", refresh_token: "rt1", expires_in: 60 });
    calendarAnswers(json(200, {}));
    expect(await processCalendarCode("c1", redirect, user)).toBe(true);
    expect(exchangeCalendarCode).toHaveBeenCalledWith({ user }, "c1", redirect);
    expect(store.setStoredCalendarTokens).toHaveBeenCalledWith("at1", "rt1", 60, user);
    expect(toast.success).toHaveBeenCalledWith(CALENDAR_MESSAGES.granted);
  });

  it("without a user or code, or when the exchange fails, is false with its toast", async () => {
    expect(await processCalendarCode("", redirect, user)).toBe(false);
    expect(await processCalendarCode("c1", redirect, null)).toBe(false);
    expect(toast.error).toHaveBeenCalledWith(CALENDAR_MESSAGES.noUser);
    vi.mocked(exchangeCalendarCode).mockRejectedValue(new Error("Failed to exchange code: 400 Bad Request"));
    expect(await processCalendarCode("c1", redirect, user)).toBe(false);
    expect(toast.error).toHaveBeenCalledWith(CALENDAR_MESSAGES.accessFailed, expect.anything());
    expect(store.setStoredCalendarTokens).not.toHaveBeenCalled();
  });

  it("verifies a token the check refused with one more read", async () => {
    vi.mocked(exchangeCalendarCode).mockResolvedValue({ access_token: "at1" });
    // The store lost the write: the check sees nothing, the direct read works.
    store.setStoredCalendarTokens.mockResolvedValue(undefined);
    calendarAnswers(json(200, {}));
    expect(await processCalendarCode("c1", redirect, user)).toBe(true);
    expect(toast.info).toHaveBeenCalledWith(CALENDAR_MESSAGES.verifying);
    expect(toast.success).toHaveBeenCalledWith(CALENDAR_MESSAGES.verified);

    calendarAnswers(json(403, {}));
    expect(await processCalendarCode("c1", redirect, user)).toBe(false);
    expect(toast.error).toHaveBeenCalledWith(CALENDAR_MESSAGES.notVerified);
  });
});

describe("handleCalendarDeepLink", () => {
  // Opens a consent as the user does; answers the callback link the web page would open.
  async function consent(who: User = user, extra = "") {
    const stub = installPageApiStub({ commands: { "plugin:opener|open_url": () => null } });
    await openCalendarConsent(who);
    const [, args] = stub.invoke.mock.calls.filter(([cmd]) => cmd === "plugin:opener|open_url").at(-1)!;
    const state = new URL((args as { url: string }).url).searchParams.get("state")!;
    return `tesmors://auth/gcal-callback?code=c1&state=${encodeURIComponent(state)}${extra}`;
  }

  beforeEach(() => {
    sessionStorage.clear();
    localStorage.clear();
  });

  it.each([
    ["no code", async () => (await consent()).replace("code=c1&", ""), user, CALENDAR_MESSAGES.missingCode],
    ["no user", async () => "tesmors://auth/gcal-callback?code=c1", null, CALENDAR_MESSAGES.signInFirst],
  ])("%s: its toast and /tabs/home", async (_what, link, who, message) => {
    const url = await link();
    const router = { push: vi.fn() };
    expect(await handleCalendarDeepLink(url, who, router)).toBe(true);
    expect(toast.error).toHaveBeenCalledWith(message);
    expect(router.push).toHaveBeenCalledWith("/tabs/home");
    expect(exchangeCalendarCode).not.toHaveBeenCalled();
  });

  it("exchanges the code of its own consent for the web redirect, once, and goes home whatever the outcome", async () => {
    vi.mocked(exchangeCalendarCode).mockRejectedValue(new Error("refused"));
    const url = await consent();
    const router = { push: vi.fn() };
    expect(await handleCalendarDeepLink(url, user, router)).toBe(true);
    expect(exchangeCalendarCode).toHaveBeenCalledExactlyOnceWith(
      { user },
      "c1",
      `${webUrl()}/appshell-auth/gcal-callback`,
    );
    expect(router.push).toHaveBeenCalledWith("/tabs/home");
    expect(await handleCalendarDeepLink("tesmors://auth/callback#id_token=x", user, router)).toBe(false);

    // The same link again is not this window's consent any more.
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await handleCalendarDeepLink(url, user, router)).toBe(true);
    expect(exchangeCalendarCode).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["no consent under way", async () => "tesmors://auth/gcal-callback?code=c1&state=x"],
    ["no state", async () => (await consent()).replace(/&state=.*/, "")],
    ["another state", async () => (await consent()).replace(/csrf%22%3A%22/, "csrf%22%3A%22x")],
    [
      "a state of an earlier consent",
      async () => {
        const earlier = await consent();
        await consent();
        return earlier;
      },
    ],
    ["a consent asked for another user", async () => consent({ uid: "u2", email: null } as unknown as User)],
  ])(
    "%s: nothing is exchanged, shown or opened, and one line says so without the link's query",
    async (_what, link) => {
      const url = await link();
      const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
      const router = { push: vi.fn() };
      expect(await handleCalendarDeepLink(url, user, router)).toBe(true);
      expect(exchangeCalendarCode).not.toHaveBeenCalled();
      expect(router.push).not.toHaveBeenCalled();
      expect(toast.error).not.toHaveBeenCalled();
      expect(warn).toHaveBeenCalledOnce();
      expect(String(warn.mock.calls[0][0])).toMatch(/^\[CALENDAR\] Ignoring a calendar callback: /);
      expect(JSON.stringify(warn.mock.calls)).not.toMatch(/c1|csrf|state=/);
    },
  );

  it.each([
    ["after the time limit", false],
    ["after a restart and the time limit", true],
  ])("its own consent come back %s: an error toast and home, nothing exchanged", async (_what, restart) => {
    const url = await consent();
    if (restart) sessionStorage.clear();
    vi.spyOn(Date, "now").mockReturnValue(Date.now() + CALLBACK_TIME_LIMIT_MS + 1);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const router = { push: vi.fn() };
    expect(await handleCalendarDeepLink(url, user, router)).toBe(true);
    expect(exchangeCalendarCode).not.toHaveBeenCalled();
    expect(toast.error).toHaveBeenCalledExactlyOnceWith(CALENDAR_MESSAGES.consentExpired);
    expect(router.push).toHaveBeenCalledExactlyOnceWith("/tabs/home");
  });

  it("its own consent come back after a restart, in time, is exchanged", async () => {
    const url = await consent();
    sessionStorage.clear();
    const router = { push: vi.fn() };
    expect(await handleCalendarDeepLink(url, user, router)).toBe(true);
    expect(exchangeCalendarCode).toHaveBeenCalledOnce();
    expect(router.push).toHaveBeenCalledWith("/tabs/home");
  });
});
