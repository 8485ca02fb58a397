import { act, render, renderHook, waitFor } from "@testing-library/react";
import { sha256 } from "js-sha256";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installPageApiStub, type PageApiStub } from "@/shared/appshell/testing/pageApiStub";

const nav = vi.hoisted(() => ({ pathname: "/tabs/home", router: { push: vi.fn(), replace: vi.fn() } }));
vi.mock("next/navigation", () => ({ usePathname: () => nav.pathname, useRouter: () => nav.router }));
vi.mock("@/shared/services/authService", () => import("@/shared/services/testing/fakeAuthService"));
vi.mock("@/shared/services/calendarService", () => ({
  CALENDAR_CALLBACK_PREFIX: "tesmors://auth/gcal-callback",
  handleCalendarDeepLink: vi.fn(async () => true),
  clearCalendarTokens: vi.fn(async () => {}),
}));
vi.mock("@/shared/services/analytics", () => ({
  AnalyticsEvent: {
    DESKTOP_SIGN_IN: "desktop_sign_in",
    DESKTOP_SIGN_UP: "desktop_sign_up",
    DESKTOP_SIGN_OUT: "desktop_sign_out",
  },
  trackEvent: vi.fn(),
  identifyUser: vi.fn(),
  resetAnalyticsUser: vi.fn(),
}));
vi.mock("@/shared/components/ui/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

import { toast } from "@/shared/components/ui/toast";
import { identifyUser, resetAnalyticsUser, trackEvent } from "@/shared/services/analytics";
import { clearCalendarTokens, handleCalendarDeepLink } from "@/shared/services/calendarService";
import * as fake from "@/shared/services/testing/fakeAuthService";
import { appleIdUrl, googleAccountsUrl, webUrl } from "@/shared/config/build";
import {
  APPLE_AUTH_NONCE_KEY,
  KEPT_WRITES_KEY,
  LAST_TESMORS_LIST_KEY,
  PENDING_SIGN_IN_KEY,
  PROCESSING_IN_PROGRESS_KEY,
  RECORDING_IN_PROGRESS_KEY,
} from "@/shared/storage/keys";
import { readAuthStatusMessage, removeAuthStatusMessage } from "@/shared/storage/authStorage";
import { CALLBACK_TIME_LIMIT_MS } from "@/shared/storage/pendingCallbacks";
import { AUTH_MESSAGES } from "./auth/authText";
import { BROWSER_TOAST_DURATION_MS, SIGN_OUT_STORE_WAIT_MS } from "./auth/signInOperations";
import { appleSignInUrl, googleSignInUrl } from "./auth/signInUrls";
import { AuthProvider, useAuth, type AuthContextValue } from "./AuthProvider";

const { fakeAuthState, fakeUser } = fake;

let stub: PageApiStub | undefined;

const wrapper = ({ children }: { children: ReactNode }) => <AuthProvider>{children}</AuthProvider>;

async function renderAuth() {
  const view = renderHook(() => useAuth(), { wrapper });
  await waitFor(() => expect(view.result.current.loading).toBe(false));
  // Both desktop listeners are attached once the page API answered.
  if (stub) await waitFor(() => expect(stub!.listenerCount("deep-link")).toBe(1));
  return view;
}

/** The lines written through the logging plug-in. */
const hostLogLines = () =>
  stub!.invoke.mock.calls
    .filter(([cmd]) => cmd === "plugin:log|log")
    .map(([, args]) => args as { level: number; message: string });

const opened = () =>
  stub!.invoke.mock.calls.filter(([cmd]) => cmd === "plugin:opener|open_url").map(([, args]) => args);

beforeEach(() => {
  fake.resetFakeAuth();
  nav.pathname = "/tabs/home";
  nav.router.push.mockClear();
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.error).mockClear();
  vi.mocked(toast.info).mockClear();
  vi.mocked(trackEvent).mockClear();
  vi.mocked(identifyUser).mockClear();
  vi.mocked(handleCalendarDeepLink).mockClear();
  stub = installPageApiStub({
    commands: {
      "plugin:opener|open_url": () => null,
      "plugin:log|log": () => null,
      get_timer_state: () => ({ is_recording: false, elapsed_seconds: 0, title: "" }),
    },
  });
});

afterEach(() => {
  sessionStorage.clear();
});

describe("useAuth", () => {
  it("throws outside a provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useAuth())).toThrow("useAuth must be used within an AuthProvider");
  });
});

describe("the browser sign-in URLs", () => {
  const keys = (url: string) => Array.from(new URL(url).searchParams.keys());

  it("Google: the consent endpoint with its keys in order, the state and nonce last", () => {
    const state = '{"timestamp":1,"csrf":"r"}';
    const url = googleSignInUrl(state, "n0nce");
    expect(url.split("?")[0]).toBe(`${googleAccountsUrl()}/o/oauth2/auth`);
    expect(keys(url)).toEqual(["client_id", "redirect_uri", "response_type", "scope", "prompt", "state", "nonce"]);
    expect(url).toContain("&response_type=id_token&scope=email%20profile&prompt=select_account&");
    expect(url).toContain(`&redirect_uri=${encodeURIComponent(`${webUrl()}/appshell-auth/callback`)}&`);
    expect(url).toContain(`&state=${encodeURIComponent(state)}&nonce=n0nce`);
  });

  it("Apple: the authorize endpoint with its keys in order, the digest and the state", () => {
    const digest = "a".repeat(64);
    const state = '{"timestamp":1750000000000,"csrf":"r"}';
    const url = appleSignInUrl(digest, state);
    expect(url.split("?")[0]).toBe(`${appleIdUrl()}/auth/authorize`);
    expect(keys(url)).toEqual([
      "client_id",
      "redirect_uri",
      "response_type",
      "response_mode",
      "scope",
      "nonce",
      "state",
    ]);
    expect(url).toContain("&response_type=code%20id_token&response_mode=form_post&scope=name%20email&");
    expect(url).toContain(`&redirect_uri=${encodeURIComponent(`${webUrl()}/appshell-auth/apple-callback/`)}&`);
    expect(url).toContain(`&nonce=${digest}&state=${encodeURIComponent(state)}`);
  });
});

/** What the last sign-in sent to the browser: its URL's state and nonce. */
function lastConsent() {
  const calls = stub!.invoke.mock.calls.filter(([cmd]) => cmd === "plugin:opener|open_url");
  const url = new URL((calls.at(-1)![1] as { url: string }).url);
  return { url, state: url.searchParams.get("state")!, nonce: url.searchParams.get("nonce")! };
}

/** The raw nonce kept for this window's Google sign-in (Google is sent its digest). */
const keptRawNonce = () =>
  (JSON.parse(sessionStorage.getItem(PENDING_SIGN_IN_KEY) ?? "{}") as { rawNonce?: string }).rawNonce;

/** An unsigned ID token with these claims (Firebase checks the signature, not the app). */
function idToken(claims: Record<string, unknown>) {
  const part = btoa(JSON.stringify(claims)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  return `eyJhbGciOiJub25lIn0.${part}.`;
}

/** The link the web front-end's redirect page opens for the last sign-in. */
function callbackLink(kind: "google" | "apple", { state, nonce }: { state?: string | null; nonce?: string } = {}) {
  const sent = lastConsent();
  const token = idToken({ sub: "u1", nonce: nonce ?? sent.nonce });
  const fragment = new URLSearchParams({ id_token: token });
  if (kind === "apple") fragment.set("code", "c1");
  const carried = state === undefined ? sent.state : state;
  if (carried !== null) fragment.set("state", carried);
  return { url: `tesmors://auth/${kind === "apple" ? "apple-" : ""}callback#${fragment}`, token };
}

describe("desktop sign-in", () => {
  it("Google opens the consent page with {url} only, after the 10000 ms browser toast, and stays authenticating", async () => {
    const { result } = await renderAuth();
    await act(() => result.current.signInWithGoogle());

    expect(toast.info).toHaveBeenCalledWith(AUTH_MESSAGES.continueInBrowser, {
      description: "After signing in, you will be redirected back to the app automatically.",
      duration: BROWSER_TOAST_DURATION_MS,
    });
    expect(BROWSER_TOAST_DURATION_MS).toBe(10000);
    const { state, nonce } = lastConsent();
    expect(opened()).toEqual([{ url: googleSignInUrl(state, nonce) }]);
    expect(result.current.isAuthenticating).toBe(true);
    expect(result.current.authProvider).toBe("google");
    expect(fake.signInWithGooglePopup).not.toHaveBeenCalled();
  });

  it("each sign-in sends a fresh random state and nonce", async () => {
    const { result } = await renderAuth();
    await act(() => result.current.signInWithGoogle());
    const first = lastConsent();
    await act(() => result.current.signInWithGoogle());
    const second = lastConsent();
    const csrf = (state: string) => JSON.parse(state).csrf as string;
    expect(Object.keys(JSON.parse(first.state))).toEqual(["timestamp", "csrf"]);
    expect(csrf(first.state)).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(first.nonce).toMatch(/^[0-9a-f]{64}$/);
    expect(csrf(second.state)).not.toBe(csrf(first.state));
    expect(second.nonce).not.toBe(first.nonce);
  });

  it("Apple stores a fresh nonce and sends its digest, with a random value in its state", async () => {
    const { result } = await renderAuth();
    await act(() => result.current.signInWithApple());

    const raw = localStorage.getItem(APPLE_AUTH_NONCE_KEY)!;
    expect(raw).toHaveLength(43);
    expect(sessionStorage.getItem(APPLE_AUTH_NONCE_KEY)).toBe(raw);
    const { nonce, state } = lastConsent();
    expect(nonce).toMatch(/^[0-9a-f]{64}$/);
    expect(nonce).not.toBe(raw);
    const parsed = JSON.parse(state);
    expect(Object.keys(parsed)).toEqual(["timestamp", "csrf"]);
    expect(parsed.timestamp).toBeLessThanOrEqual(Date.now());
    expect(parsed.csrf).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(result.current.authProvider).toBe("apple");
  });

  it("a failing opener clears the flags and rejects, and its state is void", async () => {
    stub = installPageApiStub({ commands: { "plugin:log|log": () => null } });
    const { result } = await renderAuth();
    let failure: unknown;
    await act(async () => {
      await result.current.signInWithGoogle().catch((error) => (failure = error));
    });
    expect(failure).toBe("Command plugin:opener|open_url not found");
    expect(result.current.isAuthenticating).toBe(false);
    expect(result.current.authProvider).toBeNull();
  });
});

describe("deep-link dispatch", () => {
  async function pendingSignIn(kind: "google" | "apple" = "google") {
    const view = await renderAuth();
    await act(() =>
      kind === "google" ? view.result.current.signInWithGoogle() : view.result.current.signInWithApple(),
    );
    return view;
  }

  async function deliver(url: string) {
    await act(async () => {
      stub!.openDeepLink(url);
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }

  const signInCalls = () =>
    fake.signInWithGoogleIdToken.mock.calls.length + fake.signInWithAppleIdToken.mock.calls.length;

  it("the Google callback of the sign-in under way signs in with the kept raw nonce, once, and opens the home page", async () => {
    const { result } = await pendingSignIn();
    const raw = keptRawNonce();
    expect(raw).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(lastConsent().nonce).toBe(sha256(raw!));
    const { url, token } = callbackLink("google");
    await deliver(url);

    expect(fake.signInWithGoogleIdToken).toHaveBeenCalledExactlyOnceWith(token, raw);
    expect(toast.success).toHaveBeenCalledWith("Successfully signed in!", expect.anything());
    expect(nav.router.push).toHaveBeenCalledWith("/tabs/home");
    expect(result.current.isAuthenticating).toBe(false);
    expect(result.current.authProvider).toBe("google");

    await deliver(url);
    expect(fake.signInWithGoogleIdToken).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["the Google token in the query", () => callbackLink("google").url.replace("#", "?")],
    ["no fragment", () => "tesmors://auth/callback"],
    ["no state and a token issued with another nonce", () => callbackLink("google", { state: null, nonce: "x" }).url],
    [
      "no state and a token carrying the raw nonce instead of its digest",
      () => callbackLink("google", { state: null, nonce: keptRawNonce() ?? "no raw nonce kept" }).url,
    ],
    ["its own nonce and another state", () => callbackLink("google", { state: '{"timestamp":1,"csrf":"g"}' }).url],
    ["another state", () => callbackLink("google", { state: '{"timestamp":1,"csrf":"guess"}' }).url],
    ["a state that is no JSON", () => callbackLink("google", { state: "x" }).url],
    ["an Apple link while a Google sign-in is under way", () => callbackLink("apple").url],
  ])("during a sign-in, a link with %s is ignored: no sign-in, no toast, still waiting", async (_, link) => {
    const { result } = await pendingSignIn();
    await deliver(link());

    expect(signInCalls()).toBe(0);
    expect(toast.error).not.toHaveBeenCalled();
    expect(nav.router.push).not.toHaveBeenCalled();
    expect(result.current.isAuthenticating).toBe(true);
    const ignored = hostLogLines().filter(({ message }) => message.startsWith("[AUTH] Ignoring "));
    expect(ignored).toHaveLength(1);

    // The sign-in's own callback still works.
    await deliver(callbackLink("google").url);
    expect(fake.signInWithGoogleIdToken).toHaveBeenCalledOnce();
  });

  it.each(["google", "apple"] as const)(
    "%s: the link the web front-end's redirect page sends (no state) of the sign-in under way signs in, once",
    async (kind) => {
      const { result } = await pendingSignIn(kind);
      const { url, token } = callbackLink(kind, { state: null });
      await deliver(url);
      await deliver(url);
      const signIn = kind === "google" ? fake.signInWithGoogleIdToken : fake.signInWithAppleIdToken;
      expect(signIn).toHaveBeenCalledOnce();
      expect(signIn.mock.calls[0][0]).toBe(token);
      expect(nav.router.push).toHaveBeenCalledWith("/tabs/home");
      expect(result.current.authProvider).toBe(kind);
      expect(toast.error).not.toHaveBeenCalled();
    },
  );

  it.each([
    ["signed out, with no sign-in under way", null],
    ["signed in", fakeUser({ uid: "me" })],
  ])("%s, a valid-looking callback is ignored with one line", async (_, who) => {
    fakeAuthState.current = who;
    const { result } = await renderAuth();
    await deliver(`tesmors://auth/callback#id_token=${idToken({ sub: "other" })}&state=x`);
    await deliver(`tesmors://auth/apple-callback#id_token=${idToken({ sub: "other" })}&code=c&state=x`);
    expect(signInCalls()).toBe(0);
    expect(toast.error).not.toHaveBeenCalled();
    expect(result.current.user).toBe(who);
    expect(hostLogLines().filter(({ message }) => message.startsWith("[AUTH] Ignoring "))).toHaveLength(2);
  });

  it("a new click voids the state of the sign-in before it", async () => {
    const { result } = await pendingSignIn();
    const earlier = callbackLink("google").url;
    await act(() => result.current.signInWithGoogle());
    await deliver(earlier);
    expect(signInCalls()).toBe(0);
    await deliver(callbackLink("google").url);
    expect(fake.signInWithGoogleIdToken).toHaveBeenCalledOnce();
  });

  it("an abandoned sign-in ends after the time limit; its late callback is refused with a toast, once", async () => {
    const view = await renderAuth();
    // Started (its first reading of the clock) so long ago that the limit is 300 ms away.
    const startedAt = Date.now() - CALLBACK_TIME_LIMIT_MS + 300;
    vi.spyOn(Date, "now").mockReturnValueOnce(startedAt);
    await act(() => view.result.current.signInWithGoogle());
    expect(JSON.parse(lastConsent().state).timestamp).toBe(startedAt);
    const late = callbackLink("google").url;
    expect(view.result.current.isAuthenticating).toBe(true);
    await waitFor(() => expect(view.result.current.isAuthenticating).toBe(false));
    expect(Date.now()).toBeGreaterThanOrEqual(startedAt + CALLBACK_TIME_LIMIT_MS);
    expect(hostLogLines().map(({ message }) => message)).toContain(
      "[AUTH] The sign-in in the browser was not completed in time",
    );
    await deliver(late);
    expect(signInCalls()).toBe(0);
    expect(toast.error).toHaveBeenCalledExactlyOnceWith(AUTH_MESSAGES.signInExpired, expect.anything());
    expect(nav.router.push).not.toHaveBeenCalled();
    // Told once; a link nobody asked for stays silent.
    await deliver(late);
    await deliver(callbackLink("google", { state: JSON.stringify({ csrf: "a-guess" }) }).url);
    expect(toast.error).toHaveBeenCalledOnce();
    expect(signInCalls()).toBe(0);
  });

  it("a callback that signs in during a recording keeps the window on the recording page", async () => {
    await pendingSignIn();
    localStorage.setItem(RECORDING_IN_PROGRESS_KEY, "true");
    await deliver(callbackLink("google").url);
    expect(fake.signInWithGoogleIdToken).toHaveBeenCalledOnce();
    expect(toast.success).toHaveBeenCalledWith(AUTH_MESSAGES.signedIn, expect.anything());
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(nav.router.push).not.toHaveBeenCalled();
    localStorage.removeItem(RECORDING_IN_PROGRESS_KEY);
  });

  it.each([
    ["Google", "google", "Authentication failed. Please try again."],
    ["Apple", "apple", "Authentication failed: Nonce validation error. Please try signing in again."],
  ] as const)("a %s token issued with another nonce is refused before Firebase sees it", async (_, kind, text) => {
    const { result } = await pendingSignIn(kind);
    await deliver(callbackLink(kind, { nonce: "someone-elses" }).url);
    expect(signInCalls()).toBe(0);
    expect(toast.error).toHaveBeenCalledExactlyOnceWith(text, expect.anything());
    expect(result.current.isAuthenticating).toBe(false);
  });

  it.each([
    ["a fragment without id_token", "google", (url: string) => url.replace(/id_token=[^&]*&?/, "")],
    ["an unparsable URL", "google", (url: string) => url.replace("tesmors://auth/callback", "not a url")],
    ["an Apple callback without id_token", "apple", (url: string) => url.replace(/id_token=[^&]*&?/, "")],
  ] as const)("%s of the sign-in under way fails with the generic text", async (_, kind, change) => {
    const { result } = await pendingSignIn(kind);
    await deliver(change(callbackLink(kind).url));

    expect(signInCalls()).toBe(0);
    expect(toast.error).toHaveBeenCalledExactlyOnceWith("Authentication failed. Please try again.", expect.anything());
    expect(nav.router.push).not.toHaveBeenCalled();
    expect(result.current.isAuthenticating).toBe(false);
  });

  it.each([
    ["auth/missing-or-invalid-nonce", "Authentication failed: Nonce validation error. Please try signing in again."],
    ["auth/invalid-credential", "Authentication failed. Please try again."],
  ])("an Apple credential refused with %s shows its text", async (code, text) => {
    await pendingSignIn("apple");
    fake.signInWithAppleIdToken.mockRejectedValueOnce(Object.assign(new Error("refused"), { code }));
    await deliver(callbackLink("apple").url);
    expect(toast.error).toHaveBeenCalledExactlyOnceWith(text, expect.anything());
  });

  it("an Apple callback signs in with the stored raw nonce, or without one", async () => {
    const { result } = await pendingSignIn("apple");
    const raw = sessionStorage.getItem(APPLE_AUTH_NONCE_KEY);
    const first = callbackLink("apple");
    await deliver(first.url);
    expect(fake.signInWithAppleIdToken).toHaveBeenLastCalledWith(first.token, raw);
    expect(result.current.authProvider).toBe("apple");
    expect(nav.router.push).toHaveBeenCalledWith("/tabs/home");

    await act(() => result.current.signInWithApple());
    localStorage.removeItem(APPLE_AUTH_NONCE_KEY);
    sessionStorage.removeItem(APPLE_AUTH_NONCE_KEY);
    const second = callbackLink("apple");
    await deliver(second.url);
    expect(fake.signInWithAppleIdToken).toHaveBeenLastCalledWith(second.token, null);
  });

  it("the login page's nested context and the frame's: one link, one sign-in, and neither waits on", async () => {
    let outer: AuthContextValue | undefined;
    let inner: AuthContextValue | undefined;
    function Outer() {
      outer = useAuth();
      return (
        <AuthProvider>
          <Inner />
        </AuthProvider>
      );
    }
    function Inner() {
      inner = useAuth();
      return null;
    }
    render(<Outer />, { wrapper });
    await waitFor(() => expect(inner?.loading).toBe(false));
    await waitFor(() => expect(stub!.listenerCount("deep-link")).toBe(1));
    await act(() => inner!.signInWithGoogle());
    expect(outer!.isAuthenticating).toBe(true);
    await deliver(callbackLink("google").url);
    expect(fake.signInWithGoogleIdToken).toHaveBeenCalledOnce();
    expect(toast.success).toHaveBeenCalledOnce();
    expect([outer!.isAuthenticating, inner!.isAuthenticating]).toEqual([false, false]);
    expect(hostLogLines().some(({ message }) => message.startsWith("[AUTH] Ignoring "))).toBe(false);
  });

  it("a calendar callback goes to the calendar handler and leaves a pending sign-in pending", async () => {
    const { result } = await pendingSignIn();
    const url = "tesmors://auth/gcal-callback?code=abc&state=s";
    await deliver(url);
    expect(handleCalendarDeepLink).toHaveBeenCalledExactlyOnceWith(url, null, expect.anything());
    expect(fake.signInWithGoogleIdToken).not.toHaveBeenCalled();
    expect(result.current.isAuthenticating).toBe(true);
  });

  it.each([
    ["no recording", null, ["/tabs/home"]],
    ["a recording", RECORDING_IN_PROGRESS_KEY, []],
    ["a processing run", PROCESSING_IN_PROGRESS_KEY, []],
  ])("with %s under way, the calendar handler's push opens %3$j", async (_, flag, pushed) => {
    await renderAuth();
    if (flag) localStorage.setItem(flag, "true");
    await deliver("tesmors://auth/gcal-callback?code=abc&state=s");
    const [, , router] = vi.mocked(handleCalendarDeepLink).mock.calls[0];
    router.push("/tabs/home");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(nav.router.push.mock.calls.map(([href]) => href)).toEqual(pushed);
    if (flag) localStorage.removeItem(flag);
  });

  it("no diagnostic holds the token, the nonce, the state, or the link's query or fragment", async () => {
    const secret = "SECRET-TOKEN-123";
    await pendingSignIn("apple");
    const raw = localStorage.getItem(APPLE_AUTH_NONCE_KEY)!;
    const sent = lastConsent();
    const csrf = JSON.parse(sent.state).csrf as string;
    fake.signInWithAppleIdToken.mockRejectedValueOnce(
      Object.assign(new Error(`bad token ${secret}`), { code: "auth/invalid-credential" }),
    );
    await deliver(`tesmors://auth/callback?state=QUERY-7#id_token=${secret}`);
    await deliver(callbackLink("apple").url);
    await deliver(
      `tesmors://auth/apple-callback#id_token=${secret}&code=CODE-9&state=${encodeURIComponent(sent.state)}`,
    );
    await deliver(`tesmors://auth/gcal-callback?code=CODE-8`);

    const lines = hostLogLines();
    expect(lines.length).toBeGreaterThan(3);
    for (const { message } of lines) {
      expect(message.startsWith("[AUTH] ")).toBe(true);
      for (const forbidden of [secret, raw, sent.nonce, csrf, "CODE-9", "CODE-8", "QUERY-7", "id_token", "eyJ"]) {
        expect(message).not.toContain(forbidden);
      }
    }
  });

  it("the listeners go away at unmount", async () => {
    const { unmount } = await renderAuth();
    await waitFor(() => expect(stub!.listenerCount("log://log")).toBe(1));
    unmount();
    await waitFor(() => expect(stub!.listenerCount("deep-link")).toBe(0));
    expect(stub!.listenerCount("log://log")).toBe(0);
  });
});

describe("the sign-in state listener", () => {
  const at = (ms: number) => new Date(Date.UTC(2026, 0, 1) + ms).toISOString();

  it("a late verdict of the server on the saved sign-in signs out with one toast and a message for the login page", async () => {
    fakeAuthState.current = fakeUser({ uid: "u1", email: "a@b.test" });
    // The login page nests a second sign-in context: the window still says it once.
    const { result } = renderHook(() => useAuth(), {
      wrapper: ({ children }) => wrapper({ children: <AuthProvider>{children}</AuthProvider> }),
    });
    await waitFor(() => expect(result.current.user?.uid).toBe("u1"));
    act(() => fakeAuthState.signOutByCheck());
    await waitFor(() => expect(result.current.user).toBeNull());
    // The toast's id makes the two contexts' calls one toast.
    const calls = vi.mocked(toast.error).mock.calls;
    expect(calls.length).toBeGreaterThan(0);
    expect(new Set(calls.map(([text, options]) => `${String(text)} ${String(options?.id)}`)).size).toBe(1);
    expect(calls[0][0]).toBe(AUTH_MESSAGES.signedOutByCheck);
    expect(readAuthStatusMessage()).toBe(AUTH_MESSAGES.signedOutByCheck);
    removeAuthStatusMessage();
  });

  it("reports a signed-in user at every attachment and pushes home from the login page", async () => {
    fakeAuthState.current = fakeUser({ uid: "u1", email: "a@b.test" });
    nav.pathname = "/tabs/settings";
    const { result, rerender } = await renderAuth();
    expect(result.current.user?.uid).toBe("u1");
    expect(identifyUser).toHaveBeenCalledWith("u1", { email: "a@b.test" });
    expect(trackEvent).toHaveBeenCalledWith("desktop_sign_in");
    expect(fake.setLocalPersistence).toHaveBeenCalledTimes(1);
    expect(nav.router.push).not.toHaveBeenCalled();

    nav.pathname = "/auth/login";
    rerender();
    await waitFor(() => expect(nav.router.push).toHaveBeenCalledWith("/tabs/home"));
    expect(fakeAuthState.attachments).toBe(2);
    expect(fakeAuthState.listenerCount()).toBe(1);
    expect(vi.mocked(trackEvent).mock.calls.filter(([name]) => name === "desktop_sign_in")).toHaveLength(2);
    expect(fake.setLocalPersistence).toHaveBeenCalledTimes(2);
  });

  it("stays loading until Firebase reports", async () => {
    fakeAuthState.reports = false;
    const { result } = renderHook(() => useAuth(), { wrapper });
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(result.current.loading).toBe(true);
    act(() => fakeAuthState.set(null));
    expect(result.current.loading).toBe(false);
    expect(result.current.user).toBeNull();
  });

  it.each([
    ["4999 ms apart: new", at(0), at(4999), "a@b.test", true],
    ["5000 ms apart: not new", at(0), at(5000), "a@b.test", false],
    ["a missing time: undecided", at(0), "", "a@b.test", false],
    ["a blank e-mail address", at(0), at(10), "  ", false],
  ])("%s", async (_, creationTime, lastSignInTime, email, isNew) => {
    fakeAuthState.current = fakeUser({ uid: "u2", email, creationTime, lastSignInTime });
    await renderAuth();
    const signUps = vi.mocked(trackEvent).mock.calls.filter(([name]) => name === "desktop_sign_up");
    expect(signUps).toHaveLength(isNew ? 1 : 0);
    if (isNew) expect(fake.saveUserEmail).toHaveBeenCalledExactlyOnceWith("u2", email);
    else expect(fake.saveUserEmail).not.toHaveBeenCalled();
  });

  it("a failed user-document write keeps the sign-in", async () => {
    fake.saveUserEmail.mockRejectedValueOnce(new Error("permission-denied"));
    fakeAuthState.current = fakeUser({ uid: "u3", creationTime: at(0), lastSignInTime: at(1) });
    const { result } = await renderAuth();
    await waitFor(() => expect(hostLogLines().some(({ level }) => level === 5)).toBe(true));
    expect(result.current.user?.uid).toBe("u3");
  });

  it("a user without an e-mail address is not identified, only warned about", async () => {
    fakeAuthState.current = fakeUser({ uid: "u4", email: null });
    await renderAuth();
    expect(identifyUser).not.toHaveBeenCalled();
    expect(hostLogLines().some(({ level }) => level === 4)).toBe(true);
  });
});

describe("signOut", () => {
  it("clears calendar tokens, reports, resets analytics, signs out, then opens the login page", async () => {
    fakeAuthState.current = fakeUser({ uid: "u5" });
    const { result } = await renderAuth();
    const order: string[] = [];
    vi.mocked(clearCalendarTokens).mockImplementationOnce(async () => void order.push("calendar"));
    vi.mocked(trackEvent).mockImplementation((name) => void order.push(name));
    vi.mocked(resetAnalyticsUser).mockImplementationOnce(() => void order.push("reset"));
    fake.signOutOfFirebase.mockImplementationOnce(async () => void order.push("firebase"));
    nav.router.push.mockImplementationOnce((href: string) => void order.push(href));

    await act(() => result.current.signOut());
    expect(clearCalendarTokens).toHaveBeenCalledWith(expect.objectContaining({ uid: "u5" }), {
      waitForStoreMs: SIGN_OUT_STORE_WAIT_MS,
    });
    expect(order).toEqual(["calendar", "desktop_sign_out", "reset", "firebase", "/auth/login"]);
  });

  it("forgets the home list kept on this machine and keeps the user's unsent writes", async () => {
    fakeAuthState.current = fakeUser({ uid: "u5" });
    const { result } = await renderAuth();
    localStorage.setItem(LAST_TESMORS_LIST_KEY, JSON.stringify({ uid: "u5", tesmors: [{ name: "Board meeting" }] }));
    const kept = JSON.stringify({ "users/u5/tesmors/t1": { uid: "u5", op: "merge", fields: { notes: "x" }, seq: 1 } });
    localStorage.setItem(KEPT_WRITES_KEY, kept);
    await act(() => result.current.signOut());
    expect(localStorage.getItem(LAST_TESMORS_LIST_KEY)).toBeNull();
    expect(localStorage.getItem(KEPT_WRITES_KEY)).toBe(kept);
  });

  it("rethrows a failed sign-out after logging it", async () => {
    const { result } = await renderAuth();
    fake.signOutOfFirebase.mockRejectedValueOnce(
      Object.assign(new Error("x"), { code: "auth/network-request-failed" }),
    );
    await expect(act(() => result.current.signOut())).rejects.toThrow("x");
    expect(hostLogLines().map(({ message }) => message)).toContain(
      "[AUTH] Error signing out: auth/network-request-failed",
    );
    expect(nav.router.push).not.toHaveBeenCalled();
  });
});

describe("the host log mirror", () => {
  it("writes the host's records to the console at their level without colour codes", async () => {
    await renderAuth();
    await waitFor(() => expect(stub!.listenerCount("log://log")).toBe(1));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    stub!.deliver("log://log", { level: 4, message: "\u001b[33mdisk almost full\u001b[0m" });
    stub!.deliver("log://log", { level: 5, message: "boom" });
    stub!.deliver("log://log", { level: 1, message: "trace line" });
    expect(warn).toHaveBeenCalledWith("disk almost full");
    expect(error).toHaveBeenCalledWith("boom");
    expect(log).toHaveBeenCalledWith("trace line");
  });
});

describe("outside the desktop window", () => {
  beforeEach(() => {
    delete window.__APPSHELL__;
    stub = undefined;
  });

  it("signs in with the pop-ups and listens to no deep links", async () => {
    let value: AuthContextValue | undefined;
    function Probe() {
      value = useAuth();
      return null;
    }
    render(<Probe />, { wrapper });
    await waitFor(() => expect(value!.loading).toBe(false));
    vi.spyOn(console, "log").mockImplementation(() => {});

    await act(() => value!.signInWithGoogle());
    expect(fake.signInWithGooglePopup).toHaveBeenCalledTimes(1);
    expect(value!.isAuthenticating).toBe(false);

    await act(() => value!.signInWithApple());
    expect(fake.signInWithApplePopup).toHaveBeenCalledWith(expect.stringMatching(/^[0-9a-f]{64}$/));
    expect(toast.info).not.toHaveBeenCalled();
  });

  it("an Apple pop-up refused for an existing account names the account's method", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = await renderAuth();
    fake.signInWithApplePopup.mockRejectedValueOnce(
      Object.assign(new Error("exists"), {
        code: "auth/account-exists-with-different-credential",
        customData: { email: "a@b.test" },
      }),
    );
    fake.signInMethodsForEmail.mockResolvedValueOnce(["google.com"]);
    await expect(act(() => result.current.signInWithApple())).rejects.toThrow("exists");
    expect(fake.signInMethodsForEmail).toHaveBeenCalledWith("a@b.test");
    expect(toast.error).toHaveBeenCalledWith(
      "An account already exists with the same email address using google.com. Please sign in using that method.",
    );
    expect(result.current.isAuthenticating).toBe(false);
    expect(result.current.authProvider).toBeNull();
  });
});
