import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { copiedDetail, SHARE_TEXTS } from "../_lib/shareText";
import { SHARE_SAVE_DELAY_MS, ShareDialog, shareLink } from "./ShareDialog";

const mocks = vi.hoisted(() => ({
  user: { uid: "U", email: "ana@example.com" } as null | { uid: string; email: string },
  readLinkSharing: vi.fn(),
  updateLinkSharing: vi.fn(),
  trackEvent: vi.fn(),
  toast: { success: vi.fn(), error: vi.fn() },
}));
vi.mock("@/shared/providers/AuthProvider", () => ({ useAuth: () => ({ user: mocks.user, loading: false }) }));
vi.mock("@/shared/services/tesmorStore", () => ({
  readLinkSharing: mocks.readLinkSharing,
  updateLinkSharing: mocks.updateLinkSharing,
}));
vi.mock("@/shared/services/analytics", async (original) => ({
  ...(await original<typeof import("@/shared/services/analytics")>()),
  trackEvent: mocks.trackEvent,
}));
vi.mock("@/shared/components/ui/toast", () => ({ toast: mocks.toast }));

const WEB = "https://web.tesmors.test";
const LINK = `${WEB}/users/U/tesmors/T`;

beforeEach(() => {
  vi.stubEnv("NEXT_PUBLIC_WEB_URL", WEB);
  mocks.user = { uid: "U", email: "ana@example.com" };
  mocks.readLinkSharing.mockReset().mockResolvedValue(false);
  mocks.updateLinkSharing.mockReset().mockResolvedValue({ stored: Promise.resolve() });
  mocks.trackEvent.mockReset();
  mocks.toast.success.mockReset();
  mocks.toast.error.mockReset();
});
afterEach(() => {
  vi.useRealTimers();
});

async function openDialog(title = "Weekly sync") {
  const view = render(<ShareDialog title={title} tesmorsId="T" />);
  await act(async () => {});
  fireEvent.click(screen.getByRole("button", { name: SHARE_TEXTS.trigger }));
  await act(async () => {});
  return view;
}

const toggle = () => screen.getByRole("switch", { name: SHARE_TEXTS.linkSharing });
const linkField = () => screen.queryByRole("textbox", { name: SHARE_TEXTS.linkSharing });

describe("shareLink", () => {
  it.each([
    [WEB, LINK],
    [`${WEB}/`, LINK],
  ])("below %s is the web page of the user's tesmor", (base, link) => {
    vi.stubEnv("NEXT_PUBLIC_WEB_URL", base);
    expect(shareLink("U", "T")).toBe(link);
  });
});

describe("ShareDialog", () => {
  it("a tesmor without the field opens switched off", async () => {
    await openDialog();
    expect(mocks.readLinkSharing).toHaveBeenCalledWith("T", mocks.user);
    expect(toggle()).toHaveAttribute("aria-checked", "false");
    expect(screen.getByText(SHARE_TEXTS.disabled)).toBeInTheDocument();
    expect(linkField()).toBeNull();
  });

  it("shows the stored position and the link", async () => {
    mocks.readLinkSharing.mockResolvedValue(true);
    await openDialog();
    expect(toggle()).toHaveAttribute("aria-checked", "true");
    expect(linkField()).toHaveValue(LINK);
    expect(screen.queryByText(SHARE_TEXTS.disabled)).toBeNull();
  });

  it.each([
    ["nobody is signed in", null, undefined],
    ["the read fails", { uid: "U", email: "a@b.c" }, new Error("offline")],
  ])("when %s the switch stays off", async (_name, user, failure) => {
    mocks.user = user;
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    if (failure) mocks.readLinkSharing.mockRejectedValue(failure);
    await openDialog();
    expect(toggle()).toHaveAttribute("aria-checked", "false");
    if (failure) expect(logged).toHaveBeenCalledWith(SHARE_TEXTS.readFailedLog, failure);
    else expect(mocks.readLinkSharing).not.toHaveBeenCalled();
  });

  it("on, off, on within 500 ms writes true once, then confirms", async () => {
    await openDialog();
    vi.useFakeTimers();
    fireEvent.click(toggle());
    act(() => vi.advanceTimersByTime(200));
    fireEvent.click(toggle());
    act(() => vi.advanceTimersByTime(200));
    fireEvent.click(toggle());
    expect(toggle()).toHaveAttribute("aria-checked", "true");
    act(() => vi.advanceTimersByTime(SHARE_SAVE_DELAY_MS - 1));
    expect(mocks.updateLinkSharing).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));

    expect(mocks.updateLinkSharing).toHaveBeenCalledExactlyOnceWith("T", true, mocks.user);
    expect(mocks.toast.success).toHaveBeenCalledExactlyOnceWith(
      SHARE_TEXTS.saved,
      expect.objectContaining({ description: SHARE_TEXTS.savedDetail }),
    );
    expect(linkField()).toHaveValue(LINK);
  });

  it("a failed write keeps the chosen position and says so", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const failure = new Error("Missing or insufficient permissions.");
    mocks.updateLinkSharing.mockRejectedValue(failure);
    await openDialog();
    vi.useFakeTimers();
    fireEvent.click(toggle());
    await act(async () => vi.advanceTimersByTime(SHARE_SAVE_DELAY_MS));
    expect(mocks.toast.error).toHaveBeenCalledExactlyOnceWith(SHARE_TEXTS.saveFailed, {
      description: SHARE_TEXTS.saveFailedDetail,
    });
    expect(logged).toHaveBeenCalledWith(SHARE_TEXTS.saveFailedLog, failure);
    expect(toggle()).toHaveAttribute("aria-checked", "true");
    expect(toggle()).toBeEnabled();
  });

  it("a change not yet written when the bar goes away is dropped", async () => {
    const view = await openDialog();
    vi.useFakeTimers();
    fireEvent.click(toggle());
    view.unmount();
    act(() => vi.advanceTimersByTime(SHARE_SAVE_DELAY_MS * 2));
    expect(mocks.updateLinkSharing).not.toHaveBeenCalled();
  });

  describe("copying", () => {
    const copyButton = () => screen.getByRole("button", { name: SHARE_TEXTS.copyLabel });
    const stubClipboard = (writeText: unknown) =>
      Object.defineProperty(navigator, "clipboard", {
        value: writeText ? { writeText } : undefined,
        configurable: true,
      });

    beforeEach(() => mocks.readLinkSharing.mockResolvedValue(true));

    it("writes the link, reports it, and confirms with the title in quotes (empty on the detail page)", async () => {
      const writeText = vi.fn().mockResolvedValue(undefined);
      stubClipboard(writeText);
      await openDialog("");
      fireEvent.click(copyButton());
      await act(async () => {});
      expect(writeText).toHaveBeenCalledExactlyOnceWith(LINK);
      expect(mocks.trackEvent).toHaveBeenCalledExactlyOnceWith("desktop_tesmor_link_copied", {
        tesmor_id: "T",
        tesmor_title: "",
      });
      expect(copiedDetail("")).toBe('Link to "" has been copied.');
      expect(mocks.toast.success).toHaveBeenCalledExactlyOnceWith(
        SHARE_TEXTS.copied,
        expect.objectContaining({
          description: 'Link to "" has been copied.',
          action: expect.objectContaining({ label: SHARE_TEXTS.dismiss }),
        }),
      );
    });

    it("a refused write shows the failure and reports nothing", async () => {
      stubClipboard(vi.fn().mockRejectedValue(new Error("NotAllowedError")));
      await openDialog();
      fireEvent.click(copyButton());
      await act(async () => {});
      expect(mocks.toast.error).toHaveBeenCalledExactlyOnceWith(SHARE_TEXTS.copyFailed, {
        description: SHARE_TEXTS.copyFailedDetail,
      });
      expect(mocks.trackEvent).not.toHaveBeenCalled();
    });

    it("without a clipboard only logs", async () => {
      stubClipboard(undefined);
      const logged = vi.spyOn(console, "error").mockImplementation(() => {});
      await openDialog();
      fireEvent.click(copyButton());
      await act(async () => {});
      expect(logged).toHaveBeenCalledWith(SHARE_TEXTS.noClipboard);
      expect(mocks.toast.success).not.toHaveBeenCalled();
      expect(mocks.toast.error).not.toHaveBeenCalled();
    });
  });
});
