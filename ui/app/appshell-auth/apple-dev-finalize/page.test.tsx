import { render, screen, waitFor } from "@testing-library/react";
import { toast } from "sonner";
import { beforeEach, describe, expect, it, vi } from "vitest";

const router = vi.hoisted(() => ({ push: vi.fn() }));
vi.mock("next/navigation", () => ({ usePathname: () => "/appshell-auth/apple-dev-finalize", useRouter: () => router }));
vi.mock("@/shared/services/authService", () => import("@/shared/services/testing/fakeAuthService"));

import { installPageApiStub } from "@/shared/appshell/testing/pageApiStub";
import { browserLocation } from "@/shared/lib/location";
import { RecordingProvider } from "@/shared/providers/RecordingProvider";
import * as fake from "@/shared/services/testing/fakeAuthService";
import { APPLE_AUTH_NONCE_KEY, AUTH_REDIRECT_PATH_KEY } from "@/shared/storage/authStorage";
import { callbackState, startPendingCallback } from "@/shared/storage/pendingCallbacks";
import AppleFinalizePage, { APPLE_FINALIZE_TEXTS } from "./page";

let hash = "";
let logged: string[];
let idToken = "";

// An unsigned ID token with this nonce (Firebase checks the signature, not the page).
const tokenWith = (nonce: string) =>
  `eyJhbGciOiJub25lIn0.${btoa(JSON.stringify({ sub: "a1", nonce })).replace(/=+$/, "")}.`;

beforeEach(() => {
  fake.resetFakeAuth();
  router.push.mockReset();
  sessionStorage.clear();
  localStorage.clear();
  // The Apple sign-in this window started: its nonce digest and state.
  const pending = startPendingCallback("apple", { nonce: "digest-sent" });
  idToken = tokenWith("digest-sent");
  hash = `#id_token=${idToken}&code=c0de&state=${encodeURIComponent(callbackState(pending))}`;
  logged = [];
  installPageApiStub({ commands: { "plugin:log|log": (args) => void logged.push(String(args.message)) } });
  vi.spyOn(browserLocation, "hash").mockImplementation(() => hash);
  localStorage.setItem(APPLE_AUTH_NONCE_KEY, "raw-nonce");
});

const show = () =>
  render(
    <RecordingProvider>
      <AppleFinalizePage />
    </RecordingProvider>,
  );

describe("AppleFinalizePage", () => {
  it.each([
    ["/tabs/settings", "/tabs/settings"],
    [null, "/tabs/home"],
    ["https://elsewhere.example/phish", "/tabs/home"],
    ["//elsewhere.example", "/tabs/home"],
  ])("signs in with the token and nonce, then opens the stored path %s → %s", async (stored, target) => {
    if (stored) localStorage.setItem(AUTH_REDIRECT_PATH_KEY, stored);
    const success = vi.spyOn(toast, "success");
    show();
    expect(screen.getByText(APPLE_FINALIZE_TEXTS.heading)).toBeInTheDocument();
    expect(screen.getByText(APPLE_FINALIZE_TEXTS.wait)).toBeInTheDocument();

    await waitFor(() => expect(router.push).toHaveBeenCalledExactlyOnceWith(target));
    expect(fake.signInWithAppleIdToken).toHaveBeenCalledExactlyOnceWith(idToken, "raw-nonce");
    expect(success).toHaveBeenCalledWith(APPLE_FINALIZE_TEXTS.success);
    expect(localStorage.getItem(AUTH_REDIRECT_PATH_KEY)).toBeNull();
    expect(logged.length).toBeGreaterThan(0);
    expect(logged.every((line) => line.startsWith("[Apple Dev Finalize] "))).toBe(true);
    expect(logged.join("\n")).not.toMatch(/eyJ|c0de|raw-nonce|digest-sent/);
  });

  it.each([
    ["no token in the fragment", "#code=c0de", undefined, APPLE_FINALIZE_TEXTS.noToken],
    [
      "no state and a token issued with another nonce",
      () => `#id_token=${tokenWith("someone-elses")}&code=c0de`,
      undefined,
      APPLE_FINALIZE_TEXTS.notIssuedForIt,
    ],
    [
      "another state",
      () => hash.replace(/csrf%22%3A%22/, "csrf%22%3A%22x"),
      undefined,
      APPLE_FINALIZE_TEXTS.notStarted,
    ],
    [
      "a token issued with another nonce",
      () => hash.replace(idToken, tokenWith("someone-elses")),
      undefined,
      APPLE_FINALIZE_TEXTS.notIssuedForIt,
    ],
    ["a refused credential", undefined, new Error("auth/invalid-credential"), "auth/invalid-credential"],
    ["a failure without a message", undefined, { code: "auth/x" }, APPLE_FINALIZE_TEXTS.unknownError],
  ])("%s ends in the error toast and the login page", async (_name, fragment, failure, message) => {
    if (fragment !== undefined) hash = typeof fragment === "function" ? fragment() : fragment;
    if (failure) fake.signInWithAppleIdToken.mockRejectedValueOnce(failure);
    const error = vi.spyOn(toast, "error");
    show();
    await waitFor(() => expect(router.push).toHaveBeenCalledExactlyOnceWith("/auth/login"));
    expect(error).toHaveBeenCalledWith(APPLE_FINALIZE_TEXTS.failedPrefix + message);
  });

  it("signs in with the token and code alone, as Apple's redirect page forwards them", async () => {
    hash = `#id_token=${idToken}&code=c0de`;
    show();
    await waitFor(() => expect(router.push).toHaveBeenCalledExactlyOnceWith("/tabs/home"));
    expect(fake.signInWithAppleIdToken).toHaveBeenCalledExactlyOnceWith(idToken, "raw-nonce");
  });

  it("goes on without a stored nonce", async () => {
    localStorage.clear();
    show();
    await waitFor(() => expect(router.push).toHaveBeenCalledWith("/tabs/home"));
    expect(fake.signInWithAppleIdToken).toHaveBeenCalledWith(idToken, null);
  });

  it("takes a sign-in once: the same fragment again is refused", async () => {
    show().unmount();
    await waitFor(() => expect(router.push).toHaveBeenCalledWith("/tabs/home"));
    router.push.mockReset();
    const error = vi.spyOn(toast, "error");
    show();
    await waitFor(() => expect(router.push).toHaveBeenCalledExactlyOnceWith("/auth/login"));
    expect(error).toHaveBeenCalledWith(APPLE_FINALIZE_TEXTS.failedPrefix + APPLE_FINALIZE_TEXTS.notStarted);
    expect(fake.signInWithAppleIdToken).toHaveBeenCalledOnce();
  });
});
