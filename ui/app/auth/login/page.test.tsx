import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installPageApiStub } from "@/shared/appshell/testing/pageApiStub";

const nav = vi.hoisted(() => ({ pathname: "/auth/login", router: { push: vi.fn() } }));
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

import { WINDOW_FRAME_CLASS } from "@/shared/components/frame/frameClasses";
import { browserLocation } from "@/shared/lib/location";
import { AuthProvider } from "@/shared/providers/AuthProvider";
import { RecordingProvider } from "@/shared/providers/RecordingProvider";
import { identifyUser } from "@/shared/services/analytics";
import * as fake from "@/shared/services/testing/fakeAuthService";
import {
  AUTH_DATA_KEY,
  AUTH_STATUS_MESSAGE_KEY,
  AUTH_TOKEN_KEY,
  AUTH_USER_EMAIL_KEY,
  AUTH_USER_ID_KEY,
} from "@/shared/storage/authStorage";
import { LOGIN_TEXTS, REDIRECT_DELAY_MS } from "./_components/LoginContent";
import AuthGroupLayout from "../layout";
import LoginPage from "./page";

// As the frame mounts it: the root layout's sign-in context and recording state (which the
// title bar reads), the auth group's layout around the page.
const renderPage = () =>
  render(
    <RecordingProvider>
      <AuthProvider>
        <AuthGroupLayout>
          <LoginPage />
        </AuthGroupLayout>
      </AuthProvider>
    </RecordingProvider>,
  );

let opener: ReturnType<typeof vi.fn<(args: unknown) => unknown>>;
let stub: ReturnType<typeof installPageApiStub>;

beforeEach(() => {
  fake.resetFakeAuth();
  opener = vi.fn((): unknown => null);
  stub = installPageApiStub({ commands: { "plugin:opener|open_url": opener, "plugin:log|log": () => null } });
  vi.mocked(identifyUser).mockClear();
  vi.spyOn(browserLocation, "assign").mockImplementation(() => {});
  vi.spyOn(browserLocation, "search").mockImplementation(() => "");
});

afterEach(() => {
  vi.useRealTimers();
  sessionStorage.clear();
});

const signedOutPage = async () => {
  renderPage();
  return screen.findByRole("button", { name: LOGIN_TEXTS.google });
};

describe("LoginPage", () => {
  it("shows the brand, the tagline and both buttons when signed out", async () => {
    await signedOutPage();
    expect(screen.getByText("tesmors")).toBeInTheDocument();
    expect(screen.getByRole("heading")).toHaveTextContent("Instant notes from audio and video, done with AI");
    expect(screen.getByText("done with AI")).toHaveClass("text-accent");
    expect(screen.getByRole("button", { name: "Sign in with Apple" })).toBeInTheDocument();
  });

  it("shows 'Loading...' until Firebase reports", () => {
    fake.fakeAuthState.reports = false;
    renderPage();
    expect(screen.getAllByText("Loading...").length).toBeGreaterThan(0);
    expect(screen.queryByRole("button", { name: LOGIN_TEXTS.google })).toBeNull();
  });

  it("with a user, shows 'Redirecting to app...' and loads /tabs/home after 300 ms", async () => {
    fake.fakeAuthState.reports = false;
    renderPage();
    vi.useFakeTimers();
    act(() => fake.fakeAuthState.set(fake.fakeUser()));
    expect(screen.getByText("Redirecting to app...")).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(REDIRECT_DELAY_MS - 1));
    expect(browserLocation.assign).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(browserLocation.assign).toHaveBeenCalledExactlyOnceWith("/tabs/home");
  });

  it.each([
    ["the address where the guard stops", "?from=%2Fauth%2Flogin", false],
    ["a plain load the guard sends on once more", "", true],
    ["a load from another page", "?from=%2Ftabs%2Fsettings", true],
  ])("shows the one-shot message; on %s it is kept: %s", async (_name, query, kept) => {
    vi.mocked(browserLocation.search).mockImplementation(() => query);
    vi.spyOn(browserLocation, "pathname").mockImplementation(() => "/auth/login");
    localStorage.setItem(AUTH_STATUS_MESSAGE_KEY, "Your account has been deleted.");
    await signedOutPage();
    expect(screen.getByText("Your account has been deleted.")).toHaveClass("text-blue-600");
    expect(localStorage.getItem(AUTH_STATUS_MESSAGE_KEY) !== null).toBe(kept);
  });

  it("a button clears the stored sign-in data, opens the browser and waits for it; a new click starts afresh", async () => {
    localStorage.setItem(AUTH_DATA_KEY, "{}");
    const legacy = [AUTH_DATA_KEY, AUTH_USER_EMAIL_KEY, AUTH_USER_ID_KEY, AUTH_TOKEN_KEY];
    for (const key of legacy) sessionStorage.setItem(key, "x");
    const user = userEvent.setup();
    await user.click(await signedOutPage());

    expect(localStorage.getItem(AUTH_DATA_KEY)).toBeNull();
    for (const key of legacy) expect(sessionStorage.getItem(key)).toBeNull();
    expect(opener).toHaveBeenCalledTimes(1);
    expect(await screen.findByText("Authentication in Progress")).toBeInTheDocument();
    expect(screen.getByText("Please complete the sign-in process in your browser")).toBeInTheDocument();

    // Abandoned in the browser: the buttons stay, and a click sends a new state.
    await user.click(screen.getByRole("button", { name: LOGIN_TEXTS.google }));
    expect(opener).toHaveBeenCalledTimes(2);
    const states = opener.mock.calls.map(([args]) => new URL((args as { url: string }).url).searchParams.get("state"));
    expect(states[1]).not.toBe(states[0]);
  });

  it.each([
    [LOGIN_TEXTS.google, "Failed to sign in with Google. Please try again."],
    [LOGIN_TEXTS.apple, "Failed to sign in with Apple. Please try again."],
  ])("a failed '%s' shows its error text in red", async (button, text) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    opener.mockImplementation(() => {
      throw "Not allowed to open url";
    });
    await signedOutPage();
    await userEvent.setup().click(screen.getByRole("button", { name: button }));
    expect(await screen.findByText(text)).toHaveClass("text-red-600");
    expect(screen.getByRole("button", { name: button })).toBeInTheDocument();
  });

  it("a callback that signs in leaves the page for the app", async () => {
    await signedOutPage();
    act(() => fake.fakeAuthState.set(fake.fakeUser()));
    await waitFor(() => expect(browserLocation.assign).toHaveBeenCalledWith("/tabs/home"));
    expect(nav.router.push).toHaveBeenCalledWith("/tabs/home");
  });

  it("is framed once, by the auth group's layout", async () => {
    await signedOutPage();
    const frames = [...document.querySelectorAll("div")].filter((div) => div.className === WINDOW_FRAME_CLASS);
    expect(frames).toHaveLength(1);
  });

  it("uses the frame's sign-in context: a host log line is mirrored once, a sign-in reported once", async () => {
    await signedOutPage();
    await waitFor(() => expect(stub.listenerCount("log://log")).toBeGreaterThan(0));
    expect(stub.listenerCount("log://log")).toBe(1);
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    act(() => stub.deliver("log://log", { level: 3, message: "host line" }));
    expect(info.mock.calls.filter(([line]) => line === "host line")).toHaveLength(1);

    act(() => fake.fakeAuthState.set(fake.fakeUser()));
    await waitFor(() => expect(identifyUser).toHaveBeenCalled());
    expect(identifyUser).toHaveBeenCalledTimes(1);
  });
});
