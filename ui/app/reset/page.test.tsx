import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("next/navigation", () => ({ usePathname: () => "/reset", useRouter: () => ({ push: vi.fn() }) }));
vi.mock("@/shared/services/authService", () => import("@/shared/services/testing/fakeAuthService"));

import { browserLocation } from "@/shared/lib/location";
import { RecordingProvider } from "@/shared/providers/RecordingProvider";
import * as fake from "@/shared/services/testing/fakeAuthService";
import { AUTH_DATA_KEY, AUTH_TOKEN_KEY, AUTH_USER_EMAIL_KEY, AUTH_USER_ID_KEY } from "@/shared/storage/authStorage";
import ResetPage, { RESET_DELAY_MS, RESET_STEPS, RESET_TEXTS } from "./page";

beforeEach(() => {
  fake.resetFakeAuth();
  fake.fakeAuthState.current = fake.fakeUser();
  vi.useFakeTimers();
  vi.spyOn(browserLocation, "assign").mockImplementation(() => {});
  vi.spyOn(browserLocation, "reload").mockImplementation(() => {});
  return () => {
    vi.useRealTimers();
    sessionStorage.clear();
  };
});

const show = () =>
  render(
    <RecordingProvider>
      <ResetPage />
    </RecordingProvider>,
  );

describe("ResetPage", () => {
  it("after 1000 ms signs out and clears the stored sign-in data, then offers a fresh login", async () => {
    localStorage.setItem(AUTH_DATA_KEY, "{}");
    for (const key of [AUTH_DATA_KEY, AUTH_USER_EMAIL_KEY, AUTH_USER_ID_KEY, AUTH_TOKEN_KEY]) {
      sessionStorage.setItem(key, "x");
    }
    localStorage.setItem("notesLanguage", "fr");
    show();
    expect(screen.getByText(RESET_TEXTS.working)).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(RESET_DELAY_MS - 1));
    expect(fake.signOutOfFirebase).not.toHaveBeenCalled();

    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByText(RESET_TEXTS.complete)).toBeInTheDocument();
    expect(fake.signOutOfFirebase).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem(AUTH_DATA_KEY)).toBeNull();
    expect(sessionStorage.length).toBe(0);
    expect(localStorage.getItem("notesLanguage")).toBe("fr");
    expect(screen.getByText(RESET_TEXTS.completeLine)).toBeInTheDocument();

    vi.setSystemTime(1_700_000_000_000);
    fireEvent.click(screen.getByRole("button", { name: RESET_TEXTS.goToLogin }));
    expect(browserLocation.assign).toHaveBeenCalledWith("/auth/login?no_cache=1700000000000");
  });

  it("lists the steps done so far while a later one runs", async () => {
    expect(RESET_STEPS.map((step) => step.name)).toEqual([
      "Firebase authentication",
      "Deep link auth data",
      "Other storage data (migration cleanup)",
    ]);
    let finishSignOut: () => void = () => {};
    fake.signOutOfFirebase.mockImplementationOnce(() => new Promise<void>((resolve) => (finishSignOut = resolve)));
    show();
    await act(() => vi.advanceTimersByTimeAsync(RESET_DELAY_MS));
    expect(screen.getByText(RESET_TEXTS.working)).toBeInTheDocument();
    expect(screen.queryAllByRole("listitem")).toHaveLength(0);
    await act(async () => finishSignOut());
    expect(screen.getByText(RESET_TEXTS.complete)).toBeInTheDocument();
  });

  it("a failing step shows Reset Failed, and Try Again reloads", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    fake.signOutOfFirebase.mockRejectedValueOnce(new Error("network"));
    show();
    await act(() => vi.advanceTimersByTimeAsync(RESET_DELAY_MS));
    expect(screen.getByText(RESET_TEXTS.failed)).toBeInTheDocument();
    expect(screen.getByText(RESET_TEXTS.failedLine)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: RESET_TEXTS.tryAgain }));
    expect(browserLocation.reload).toHaveBeenCalledTimes(1);
  });

  it("a stored sign-in record that cannot be cleared fails the reset", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const removeItem = Storage.prototype.removeItem;
    vi.spyOn(Storage.prototype, "removeItem").mockImplementation(function (this: Storage, key: string) {
      if (this === localStorage && key === AUTH_DATA_KEY) throw new DOMException("denied", "SecurityError");
      removeItem.call(this, key);
    });
    show();
    await act(() => vi.advanceTimersByTimeAsync(RESET_DELAY_MS));
    expect(screen.getByText(RESET_TEXTS.failed)).toBeInTheDocument();
    expect(screen.queryByText(RESET_TEXTS.complete)).toBeNull();
  });
});
