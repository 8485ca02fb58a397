import { act, render, screen, waitFor } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const nav = vi.hoisted(() => ({ pathname: "/tabs/home", router: { push: vi.fn() } }));
vi.mock("next/navigation", () => ({ usePathname: () => nav.pathname, useRouter: () => nav.router }));
vi.mock("@/shared/services/authService", () => import("@/shared/services/testing/fakeAuthService"));
vi.mock("@/shared/services/calendarService", () => ({
  CALENDAR_CALLBACK_PREFIX: "tesmors://auth/gcal-callback",
  handleCalendarDeepLink: vi.fn(),
  clearCalendarTokens: vi.fn(),
}));
vi.mock("@/shared/services/analytics", () => ({
  AnalyticsEvent: {},
  trackEvent: vi.fn(),
  identifyUser: vi.fn(),
  resetAnalyticsUser: vi.fn(),
}));

import { PUBLIC_ROUTES } from "@/shared/config/routes";
import { browserLocation } from "@/shared/lib/location";
import { RecordingProvider } from "@/shared/providers/RecordingProvider";
import { AuthProvider } from "@/shared/providers/AuthProvider";
import * as fake from "@/shared/services/testing/fakeAuthService";
import { AUTH_DATA_KEY } from "@/shared/storage/authStorage";
import { ProtectedRoute, SIGN_OUT_GRACE_MS } from "./ProtectedRoute";

let search = "";

function load(pathname: string, query = "") {
  nav.pathname = pathname;
  search = query;
  return render(
    <RecordingProvider>
      <AuthProvider>
        <ProtectedRoute>
          <p>the page</p>
        </ProtectedRoute>
      </AuthProvider>
    </RecordingProvider>,
  );
}

beforeEach(() => {
  fake.resetFakeAuth();
  search = "";
  vi.spyOn(browserLocation, "search").mockImplementation(() => search);
  vi.spyOn(browserLocation, "assign").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
});

const assigned = () => vi.mocked(browserLocation.assign).mock.calls.map(([url]) => url);

/** Plays full loads the way the browser would, until the guard stops sending one. */
async function followRedirects(path: string, query = ""): Promise<string[]> {
  const visited = [`${path}${query}`];
  let view = load(path, query);
  for (let hop = 0; hop < 5; hop++) {
    await waitFor(() => expect(fake.fakeAuthState.attachments).toBeGreaterThan(0));
    await new Promise((resolve) => setTimeout(resolve, 20));
    const next = assigned()[hop];
    if (!next) break;
    visited.push(next);
    view.unmount();
    const url = new URL(next, "http://app");
    view = load(url.pathname, url.search);
  }
  view.unmount();
  return visited;
}

describe("ProtectedRoute", () => {
  it("sends a signed-out visitor to the login page, which settles after one more load", async () => {
    expect(await followRedirects("/tabs/home")).toEqual([
      "/tabs/home",
      "/auth/login?from=%2Ftabs%2Fhome",
      "/auth/login?from=%2Fauth%2Flogin",
    ]);
  });

  it("reloads /auth/login without a query once, into the same final address", async () => {
    expect(await followRedirects("/auth/login")).toEqual(["/auth/login", "/auth/login?from=%2Fauth%2Flogin"]);
  });

  it("shows 'Redirecting to login...' on a protected route while it sends the visitor away", async () => {
    load("/tabs/settings");
    expect(await screen.findByText("Redirecting to login...")).toBeInTheDocument();
    expect(screen.queryByText("the page")).toBeNull();
  });

  it.each(
    ["/auth/callback", "/auth/gcal-callback", "/appshell-auth/apple-dev-finalize"].flatMap((path) => [
      [path, "signed out", null],
      [path, "signed in", fake.fakeUser()],
    ]),
  )("renders %s, which ends a browser flow, and never redirects it, %s", async (path, _, user) => {
    fake.fakeAuthState.current = user;
    load(path);
    expect(screen.getByText("the page")).toBeInTheDocument();
    await waitFor(() => expect(fake.fakeAuthState.attachments).toBe(1));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(assigned()).toEqual([]);
  });

  it("shows 'Checking authentication...' while loading, and does not redirect", async () => {
    fake.fakeAuthState.reports = false;
    load("/tabs/home");
    expect(screen.getByText("Checking authentication...")).toBeInTheDocument();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(assigned()).toEqual([]);
  });

  it("shows the page to a signed-in user", async () => {
    fake.fakeAuthState.current = fake.fakeUser();
    load("/tabs/home");
    expect(await screen.findByText("the page")).toBeInTheDocument();
    expect(assigned()).toEqual([]);
  });

  it("stored sign-in data with a recent timestamp signs nobody in", async () => {
    const data = JSON.stringify({ uid: "u1", email: "a@b.test", token: "t", timestamp: Date.now() });
    localStorage.setItem(AUTH_DATA_KEY, data);
    sessionStorage.setItem(AUTH_DATA_KEY, data);
    load("/tabs/home");
    await waitFor(() => expect(assigned()).toEqual(["/auth/login?from=%2Ftabs%2Fhome"]));
    expect(screen.queryByText("the page")).toBeNull();
    sessionStorage.clear();
  });

  it("public routes show the page signed out but still end on the login page", async () => {
    // Only routes that have a page.
    expect(PUBLIC_ROUTES).toEqual(["/", "/auth/login", "/auth/callback"]);
    load("/");
    expect(screen.getByText("the page")).toBeInTheDocument();
    await waitFor(() => expect(assigned()).toEqual(["/auth/login?from=%2F"]));
  });

  it("keeps the reset page after it signs the user out, but sends a signed-out visitor away", async () => {
    fake.fakeAuthState.current = fake.fakeUser();
    const view = load("/reset");
    expect(await screen.findByText("the page")).toBeInTheDocument();
    act(() => fake.fakeAuthState.set(null));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(screen.getByText("the page")).toBeInTheDocument();
    expect(assigned()).toEqual([]);
    view.unmount();

    load("/reset");
    await waitFor(() => expect(assigned()).toEqual(["/auth/login?from=%2Freset"]));
    expect(screen.queryByText("the page")).toBeNull();
  });

  describe("a page shown signed in whose user goes", () => {
    let mounts = 0;
    function Page() {
      useEffect(() => {
        mounts += 1;
      }, []);
      return <p>the page</p>;
    }
    function show(pathname: string) {
      nav.pathname = pathname;
      return render(
        <RecordingProvider>
          <AuthProvider>
            <ProtectedRoute>
              <Page />
            </ProtectedRoute>
          </AuthProvider>
        </RecordingProvider>,
      );
    }
    const advance = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));

    beforeEach(() => {
      mounts = 0;
      vi.useFakeTimers();
      vi.spyOn(console, "error").mockImplementation(() => {});
    });
    afterEach(() => vi.useRealTimers());

    it.each([
      // path, recording, user back after (ms, null: never), redirect expected
      ["/create-new-tesmor/recording", false, 1000, null],
      ["/tabs/home", false, null, "/auth/login?from=%2Ftabs%2Fhome"],
      ["/create-new-tesmor/recording", true, null, null],
      ["/mini-window", false, null, null],
    ])("on %s (recording: %s, back after %s ms): redirected to %s", async (path, recording, backAfter, redirect) => {
      if (recording) localStorage.setItem("recordingInProgress", "true");
      fake.fakeAuthState.current = fake.fakeUser();
      show(path);
      await advance(0);
      expect(screen.getByText("the page")).toBeInTheDocument();

      act(() => fake.fakeAuthState.set(null));
      if (backAfter !== null) {
        await advance(backAfter);
        act(() => fake.fakeAuthState.set(fake.fakeUser()));
      }
      await advance(SIGN_OUT_GRACE_MS - 1 - (backAfter ?? 0));
      // Within the grace the page stays, mounted once.
      expect(screen.getByText("the page")).toBeInTheDocument();
      expect(assigned()).toEqual([]);

      await advance(10 * SIGN_OUT_GRACE_MS);
      expect(assigned()).toEqual(redirect ? [redirect] : []);
      if (!redirect) expect(screen.getByText("the page")).toBeInTheDocument();
      expect(mounts).toBe(1);
      localStorage.removeItem("recordingInProgress");
    });

    it("leaves a mini window loaded signed out where it is, without its page", async () => {
      show("/mini-window");
      await advance(10 * SIGN_OUT_GRACE_MS);
      expect(screen.getByText("Checking authentication...")).toBeInTheDocument();
      expect(screen.queryByText("the page")).toBeNull();
      expect(assigned()).toEqual([]);
    });
  });
});
