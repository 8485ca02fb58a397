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
import AppleFinalizePage, { APPLE_FINALIZE_TEXTS } from "./page";

let hash = "";
let logged: string[];

beforeEach(() => {
  fake.resetFakeAuth();
  router.push.mockReset();
  hash = "#id_token=apple.id.token&code=c0de";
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
    expect(fake.signInWithAppleIdToken).toHaveBeenCalledExactlyOnceWith("apple.id.token", "raw-nonce");
    expect(success).toHaveBeenCalledWith(APPLE_FINALIZE_TEXTS.success);
    expect(localStorage.getItem(AUTH_REDIRECT_PATH_KEY)).toBeNull();
    expect(logged.length).toBeGreaterThan(0);
    expect(logged.every((line) => line.startsWith("[Apple Dev Finalize] "))).toBe(true);
    expect(logged.join("\n")).not.toMatch(/apple\.id\.token|c0de|raw-nonce/);
  });

  it.each([
    ["no token in the fragment", "#code=c0de", undefined, APPLE_FINALIZE_TEXTS.noToken],
    ["a refused credential", undefined, new Error("auth/invalid-credential"), "auth/invalid-credential"],
    ["a failure without a message", undefined, { code: "auth/x" }, APPLE_FINALIZE_TEXTS.unknownError],
  ])("%s ends in the error toast and the login page", async (_name, fragment, failure, message) => {
    if (fragment !== undefined) hash = fragment;
    if (failure) fake.signInWithAppleIdToken.mockRejectedValueOnce(failure);
    const error = vi.spyOn(toast, "error");
    show();
    await waitFor(() => expect(router.push).toHaveBeenCalledExactlyOnceWith("/auth/login"));
    expect(error).toHaveBeenCalledWith(APPLE_FINALIZE_TEXTS.failedPrefix + message);
  });

  it("goes on without a stored nonce", async () => {
    localStorage.clear();
    show();
    await waitFor(() => expect(router.push).toHaveBeenCalledWith("/tabs/home"));
    expect(fake.signInWithAppleIdToken).toHaveBeenCalledWith("apple.id.token", null);
  });
});
