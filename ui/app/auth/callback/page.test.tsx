import { act, render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { toast } from "sonner";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("next/navigation", () => ({ usePathname: () => "/auth/callback", useRouter: () => ({ push: vi.fn() }) }));

import { BOUNCE_DELAY_MS, BOUNCE_TEXTS } from "@/shared/hooks/useDeepLinkBounce";
import { browserLocation } from "@/shared/lib/location";
import { RecordingProvider } from "@/shared/providers/RecordingProvider";
import CalendarCallbackPage, { CALENDAR_CALLBACK_TEXTS } from "../gcal-callback/page";
import AuthGroupLayout from "../layout";
import AuthCallbackPage, { AUTH_CALLBACK_TEXTS } from "./page";

// The two browser-side bounce pages: they read the callback after 1000 ms and hand it to the app.
let hash = "";
let search = "";

beforeEach(() => {
  hash = "";
  search = "";
  vi.useFakeTimers();
  vi.spyOn(browserLocation, "hash").mockImplementation(() => hash);
  vi.spyOn(browserLocation, "search").mockImplementation(() => search);
  vi.spyOn(browserLocation, "assign").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  return () => vi.useRealTimers();
});

// Inside the auth group's layout, as the export serves the pages.
const show = (page: ReactElement) =>
  render(
    <RecordingProvider>
      <AuthGroupLayout>{page}</AuthGroupLayout>
    </RecordingProvider>,
  );
const afterDelay = () => act(() => vi.advanceTimersByTimeAsync(BOUNCE_DELAY_MS));

describe("AuthCallbackPage", () => {
  it("waits 1000 ms, then hands the token to the app with a success toast", async () => {
    hash = "#id_token=eyJhbGciOi.eyJzdWIi.sig&state=%7B%22timestamp%22%3A1%7D";
    const success = vi.spyOn(toast, "success");
    show(<AuthCallbackPage />);
    expect(screen.getByText(AUTH_CALLBACK_TEXTS.headings.processing)).toBeInTheDocument();
    expect(screen.getByText(AUTH_CALLBACK_TEXTS.wait)).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(BOUNCE_DELAY_MS - 1));
    expect(browserLocation.assign).not.toHaveBeenCalled();

    await act(() => vi.advanceTimersByTimeAsync(1));
    // The token alone: the state is read for the log only.
    expect(browserLocation.assign).toHaveBeenCalledExactlyOnceWith(
      "tesmors://auth/callback#id_token=eyJhbGciOi.eyJzdWIi.sig",
    );
    expect(success).toHaveBeenCalledWith(AUTH_CALLBACK_TEXTS.toast);
    expect(screen.getByText(AUTH_CALLBACK_TEXTS.headings.success)).toBeInTheDocument();
    expect(screen.getByText(AUTH_CALLBACK_TEXTS.signedIn)).toBeInTheDocument();
    // Nothing of the callback reaches the console.
    const logged = JSON.stringify([vi.mocked(console.log).mock.calls, vi.mocked(console.warn).mock.calls]);
    expect(logged).not.toContain("eyJ");
    expect(logged).not.toContain("timestamp");
  });

  it.each([
    ["the token in the query", "", "?id_token=abc"],
    ["no token at all", "#state=x", ""],
  ])("with %s shows the error stage and links to the login page", async (_name, h, q) => {
    hash = h;
    search = q;
    show(<AuthCallbackPage />);
    await afterDelay();
    expect(screen.getByText(AUTH_CALLBACK_TEXTS.headings.error)).toBeInTheDocument();
    expect(screen.getByText(AUTH_CALLBACK_TEXTS.failed)).toBeInTheDocument();
    expect(screen.getByText(AUTH_CALLBACK_TEXTS.noToken)).toBeInTheDocument();
    expect(screen.getByRole("link", { name: AUTH_CALLBACK_TEXTS.tryAgain })).toHaveAttribute("href", "/auth/login");
    expect(browserLocation.assign).not.toHaveBeenCalled();
  });

  it("a token cannot add parameters of its own to the link", async () => {
    hash = "#id_token=" + encodeURIComponent("a&code=evil#x") + "&state=" + encodeURIComponent("s&id_token=b");
    show(<AuthCallbackPage />);
    await afterDelay();
    expect(browserLocation.assign).toHaveBeenCalledWith("tesmors://auth/callback#id_token=a%26code%3Devil%23x");
  });

  it.each([
    ["the redirect fails", "assign", BOUNCE_TEXTS.redirectFailed + "scheme refused"],
    ["reading the location fails", "hash", BOUNCE_TEXTS.critical + "scheme refused"],
  ] as const)("when %s, the error stage says so", async (_name, failing, text) => {
    hash = "#id_token=t";
    vi.mocked(browserLocation[failing]).mockImplementation(() => {
      throw new Error("scheme refused");
    });
    show(<AuthCallbackPage />);
    await afterDelay();
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it("does nothing when it unmounts before the delay", async () => {
    hash = "#id_token=t";
    show(<AuthCallbackPage />).unmount();
    await afterDelay();
    expect(browserLocation.assign).not.toHaveBeenCalled();
  });
});

describe("CalendarCallbackPage", () => {
  it.each([
    ["?code=X", "tesmors://auth/gcal-callback?code=X"],
    ["?code=4%2F0Ab&state=%7B%22a%22%3A1%7D", "tesmors://auth/gcal-callback?code=4%2F0Ab&state=%7B%22a%22%3A1%7D"],
  ])("%s becomes %s", async (query, link) => {
    search = query;
    const success = vi.spyOn(toast, "success");
    show(<CalendarCallbackPage />);
    expect(screen.getByText(CALENDAR_CALLBACK_TEXTS.wait)).toBeInTheDocument();
    await afterDelay();
    expect(browserLocation.assign).toHaveBeenCalledExactlyOnceWith(link);
    expect(success).toHaveBeenCalledWith(CALENDAR_CALLBACK_TEXTS.toast);
    expect(screen.getByText(CALENDAR_CALLBACK_TEXTS.connected)).toBeInTheDocument();
  });

  it("without a code shows the error stage with Try Again to the start page", async () => {
    search = "?state=x";
    show(<CalendarCallbackPage />);
    await afterDelay();
    expect(screen.getByText(CALENDAR_CALLBACK_TEXTS.headings.error)).toBeInTheDocument();
    expect(screen.getByText(CALENDAR_CALLBACK_TEXTS.noCode)).toBeInTheDocument();
    expect(screen.getByRole("link", { name: CALENDAR_CALLBACK_TEXTS.tryAgain })).toHaveAttribute("href", "/");
  });
});
