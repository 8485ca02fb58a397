import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("@/shared/services/analytics", async (importOriginal) => ({
  ...(await importOriginal<typeof import("@/shared/services/analytics")>()),
  initAnalytics: vi.fn(),
  trackEvent: vi.fn(),
}));

import { installPageApiStub, type CommandHandler } from "@/shared/appshell/testing/pageApiStub";
import { initAnalytics, trackEvent } from "@/shared/services/analytics";
import {
  LATEST_UPDATE_VERSION_KEY,
  PROCESSING_IN_PROGRESS_KEY,
  RECORDING_IN_PROGRESS_KEY,
  UPDATE_DETAILS_KEY,
} from "@/shared/storage/keys";
import {
  AppUpdater,
  CHECK_INTERVAL_MS,
  checkForUpdates,
  FIRST_CHECK_DELAY_MS,
  installUpdate,
  UPDATE_BLOCKED_DESCRIPTION,
  UPDATE_BLOCKED_ERROR,
  UPDATE_BLOCKED_TITLE,
  UPDATE_GONE_ERROR,
} from "./AppUpdater";
import { requestUpdate, UPDATE_AVAILABLE_EVENT, UPDATE_NOT_AVAILABLE_EVENT } from "./updateEvents";
import { RESTART_DELAY_MS, RESTARTING_TEXT, UPDATE_FAILED_TEXT, UPDATE_STAGE_TITLES } from "./UpdateModal";
import { dismissToasts } from "@/test-support/toasts";

const CHECK = "plugin:updater|check";
const DOWNLOAD = "plugin:updater|download_and_install";
const RESTART = "plugin:process|restart";

/** What the host's check answers for a found update. */
function found(version = "1.2.0") {
  return {
    rid: 7,
    available: true,
    currentVersion: "1.1.0",
    version,
    date: "2026-12-01T10:00:00Z",
    body: "Fixes",
    rawJson: { version, notes: "Fixes" },
  };
}
/** Its stored form: the description without the host's id. */
const stored = (version = "1.2.0") => {
  const info: Partial<ReturnType<typeof found>> = found(version);
  delete info.rid;
  return info;
};

function stub(commands: Record<string, CommandHandler> = {}) {
  return installPageApiStub({
    commands: { get_timer_state: () => ({ is_recording: false, elapsed_seconds: 0, title: "" }), ...commands },
  });
}

const checkCalls = (s: ReturnType<typeof stub>) => s.invoke.mock.calls.filter(([cmd]) => cmd === CHECK).length;

/** Window events of the updater seen during `run`, with their detail. */
async function windowEvents(run: () => Promise<void>) {
  const seen: Array<[string, unknown]> = [];
  const names = [UPDATE_AVAILABLE_EVENT, UPDATE_NOT_AVAILABLE_EVENT];
  const record = (e: Event) => seen.push([e.type, (e as CustomEvent).detail]);
  names.forEach((n) => window.addEventListener(n, record));
  try {
    await run();
  } finally {
    names.forEach((n) => window.removeEventListener(n, record));
  }
  return seen;
}

describe("AppUpdater launch step", () => {
  it("starts analytics, then reports the launch, on every mount", () => {
    const order: string[] = [];
    vi.mocked(initAnalytics).mockImplementation(() => void order.push("init"));
    vi.mocked(trackEvent).mockImplementation((name) => void order.push(name));

    const first = render(<AppUpdater />);
    first.unmount();
    render(<AppUpdater />);

    expect(order).toEqual(["init", "desktop_app_launched", "init", "desktop_app_launched"]);
    expect(trackEvent).toHaveBeenCalledWith("desktop_app_launched", {
      app_version: "unknown",
      platform: "desktop",
    });
  });
});

describe("AppUpdater timers", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

  it("checks 5000 ms after mounting, then every 30 minutes from mounting, until unmounted", async () => {
    const s = stub({ [CHECK]: () => null });
    const view = render(<AppUpdater />);

    await advance(FIRST_CHECK_DELAY_MS - 1);
    expect(checkCalls(s)).toBe(0);
    await advance(1);
    expect(checkCalls(s)).toBe(1);

    await advance(CHECK_INTERVAL_MS - FIRST_CHECK_DELAY_MS - 1);
    expect(checkCalls(s)).toBe(1);
    await advance(1);
    expect(checkCalls(s)).toBe(2);

    view.unmount();
    await advance(2 * CHECK_INTERVAL_MS);
    expect(checkCalls(s)).toBe(2);
  });

  it.each([
    ["a stored recording flag", RECORDING_IN_PROGRESS_KEY, false],
    ["a stored processing flag", PROCESSING_IN_PROGRESS_KEY, false],
    ["the host timer running", null, true],
  ])("never calls the updater with %s", async (_name, key, hostRecording) => {
    if (key) localStorage.setItem(key, "true");
    const s = stub({
      [CHECK]: () => found(),
      get_timer_state: () => ({ is_recording: hostRecording, elapsed_seconds: 3, title: "" }),
    });
    render(<AppUpdater />);
    await advance(FIRST_CHECK_DELAY_MS + 2 * CHECK_INTERVAL_MS);
    expect(checkCalls(s)).toBe(0);
    expect(localStorage.getItem(LATEST_UPDATE_VERSION_KEY)).toBeNull();
  });
});

describe("checkForUpdates", () => {
  it("announces a new version with its details and stores its description", async () => {
    stub({ [CHECK]: () => found("1.2.0") });
    const events = await windowEvents(checkForUpdates);

    expect(events).toEqual([
      [UPDATE_AVAILABLE_EVENT, { version: "1.2.0", body: "Fixes", date: "2026-12-01T10:00:00Z", isRecording: false }],
    ]);
    expect(localStorage.getItem(LATEST_UPDATE_VERSION_KEY)).toBe("1.2.0");
    expect(JSON.parse(localStorage.getItem(UPDATE_DETAILS_KEY)!)).toEqual(stored("1.2.0"));
  });

  it("replaces an older announcement", async () => {
    localStorage.setItem(LATEST_UPDATE_VERSION_KEY, "1.1.5");
    localStorage.setItem(UPDATE_DETAILS_KEY, JSON.stringify(stored("1.1.5")));
    stub({ [CHECK]: () => found("1.2.0") });
    const events = await windowEvents(checkForUpdates);
    expect(events).toHaveLength(1);
    expect((events[0][1] as { version: string }).version).toBe("1.2.0");
    expect(JSON.parse(localStorage.getItem(UPDATE_DETAILS_KEY)!).version).toBe("1.2.0");
  });

  it("sends the event without detail for the version already announced, and rewrites nothing", async () => {
    localStorage.setItem(LATEST_UPDATE_VERSION_KEY, "1.2.0");
    localStorage.setItem(UPDATE_DETAILS_KEY, "as stored before");
    stub({ [CHECK]: () => found("1.2.0") });
    const setItem = vi.spyOn(Storage.prototype, "setItem");

    const events = await windowEvents(checkForUpdates);

    expect(events).toEqual([[UPDATE_AVAILABLE_EVENT, null]]);
    expect(setItem).not.toHaveBeenCalled();
    expect(localStorage.getItem(UPDATE_DETAILS_KEY)).toBe("as stored before");
  });

  it("withdraws an announcement when no update is found", async () => {
    localStorage.setItem(LATEST_UPDATE_VERSION_KEY, "1.2.0");
    localStorage.setItem(UPDATE_DETAILS_KEY, JSON.stringify(stored()));
    stub({ [CHECK]: () => null });

    expect(await windowEvents(checkForUpdates)).toEqual([[UPDATE_NOT_AVAILABLE_EVENT, null]]);
    expect(localStorage.getItem(LATEST_UPDATE_VERSION_KEY)).toBeNull();
    expect(localStorage.getItem(UPDATE_DETAILS_KEY)).toBeNull();
  });

  it("sends nothing when no update is found and none was announced", async () => {
    stub({ [CHECK]: () => null });
    expect(await windowEvents(checkForUpdates)).toEqual([]);
  });

  it("logs a failed check and changes nothing", async () => {
    localStorage.setItem(LATEST_UPDATE_VERSION_KEY, "1.2.0");
    stub({
      [CHECK]: () => {
        throw "Could not fetch the release manifest: timeout";
      },
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});

    expect(await windowEvents(checkForUpdates)).toEqual([]);
    expect(error).toHaveBeenCalledWith(
      "[UPDATER] Error checking for updates:",
      "Could not fetch the release manifest: timeout",
    );
    expect(localStorage.getItem(LATEST_UPDATE_VERSION_KEY)).toBe("1.2.0");
  });
});

describe("installUpdate", () => {
  it("refuses during a recording without asking the updater", async () => {
    localStorage.setItem(RECORDING_IN_PROGRESS_KEY, "true");
    const s = stub({ [CHECK]: () => found() });
    await expect(installUpdate(() => {})).rejects.toThrow(new Error(UPDATE_BLOCKED_ERROR));
    expect(checkCalls(s)).toBe(0);
  });

  it("fails when the update has gone since it was announced", async () => {
    stub({ [CHECK]: () => null });
    await expect(installUpdate(() => {})).rejects.toThrow(new Error(UPDATE_GONE_ERROR));
  });

  it("installs the update just found, reports its events, then forgets the announcement", async () => {
    localStorage.setItem(LATEST_UPDATE_VERSION_KEY, "1.2.0");
    localStorage.setItem(UPDATE_DETAILS_KEY, JSON.stringify(stored()));
    const s = stub({
      [CHECK]: () => found(),
      [DOWNLOAD]: (args) => {
        s.deliver(args.onEvent as string, { event: "Started", data: { contentLength: 10 } });
        s.deliver(args.onEvent as string, { event: "Finished" });
        return null;
      },
    });
    const events: unknown[] = [];
    await installUpdate((e) => events.push(e));

    expect(s.invoke).toHaveBeenCalledWith(DOWNLOAD, {
      rid: 7,
      onEvent: expect.stringMatching(/^updater:\/\/download\//),
    });
    expect(events).toEqual([{ event: "Started", data: { contentLength: 10 } }, { event: "Finished" }]);
    expect(localStorage.getItem(LATEST_UPDATE_VERSION_KEY)).toBeNull();
    expect(localStorage.getItem(UPDATE_DETAILS_KEY)).toBeNull();
  });

  it("keeps the announcement when the installation fails, and rejects with the host's text", async () => {
    localStorage.setItem(LATEST_UPDATE_VERSION_KEY, "1.2.0");
    stub({
      [CHECK]: () => found(),
      [DOWNLOAD]: () => {
        throw "The update public key is not usable: empty";
      },
    });
    await expect(installUpdate(() => {})).rejects.toBe("The update public key is not usable: empty");
    expect(localStorage.getItem(LATEST_UPDATE_VERSION_KEY)).toBe("1.2.0");
  });
});

describe("update-requested", () => {
  afterEach(dismissToasts);

  it("warns during a processing run and opens nothing", async () => {
    localStorage.setItem(PROCESSING_IN_PROGRESS_KEY, "true");
    localStorage.setItem(UPDATE_DETAILS_KEY, JSON.stringify(stored()));
    stub();
    const warning = vi.spyOn(toast, "warning");
    render(<AppUpdater />);

    await act(async () => requestUpdate());

    await vi.waitFor(() =>
      expect(warning).toHaveBeenCalledWith(UPDATE_BLOCKED_TITLE, {
        description: UPDATE_BLOCKED_DESCRIPTION,
        duration: 5000,
      }),
    );
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("an update gone since it was announced ends in the dialog's own failure text", async () => {
    localStorage.setItem(LATEST_UPDATE_VERSION_KEY, "1.2.0");
    localStorage.setItem(UPDATE_DETAILS_KEY, JSON.stringify(stored()));
    stub({ [CHECK]: () => null });
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(<AppUpdater />);

    await act(async () => requestUpdate());
    expect(await screen.findByText(UPDATE_FAILED_TEXT)).toBeInTheDocument();
    expect(screen.queryByText(UPDATE_GONE_ERROR)).toBeNull();
  });

  it("opens nothing when no update is stored", async () => {
    stub();
    render(<AppUpdater />);
    await act(async () => requestUpdate());
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("forgets an unreadable stored update", async () => {
    localStorage.setItem(LATEST_UPDATE_VERSION_KEY, "1.2.0");
    localStorage.setItem(UPDATE_DETAILS_KEY, "{not json");
    vi.spyOn(console, "error").mockImplementation(() => {});
    stub();
    render(<AppUpdater />);

    await act(async () => requestUpdate());

    await vi.waitFor(() => expect(localStorage.getItem(UPDATE_DETAILS_KEY)).toBeNull());
    expect(localStorage.getItem(LATEST_UPDATE_VERSION_KEY)).toBeNull();
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("installs the stored update through the dialog, restarts, and closes on Close after a failure", async () => {
    localStorage.setItem(LATEST_UPDATE_VERSION_KEY, "1.2.0");
    localStorage.setItem(UPDATE_DETAILS_KEY, JSON.stringify(stored()));
    let fail = true;
    const s = stub({
      [CHECK]: () => found(),
      [DOWNLOAD]: (args) => {
        if (fail) throw "Failed to download the update: 404";
        const channel = args.onEvent as string;
        s.deliver(channel, { event: "Started", data: { contentLength: 2048 } });
        s.deliver(channel, { event: "Progress", data: { chunkLength: 2048 } });
        s.deliver(channel, { event: "Finished" });
        return null;
      },
      [RESTART]: () => new Promise(() => {}),
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const user = userEvent.setup();
    render(<AppUpdater />);

    await act(async () => requestUpdate());
    expect(await screen.findByText("Failed to download the update: 404")).toBeInTheDocument();
    expect(screen.getByText(UPDATE_STAGE_TITLES.error)).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();

    fail = false;
    vi.useFakeTimers();
    try {
      await act(async () => requestUpdate());
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(screen.getByText(UPDATE_STAGE_TITLES.installing)).toBeInTheDocument();
      expect(s.invoke).not.toHaveBeenCalledWith(RESTART, expect.anything());

      await act(() => vi.advanceTimersByTimeAsync(RESTART_DELAY_MS));
      expect(screen.getByText(RESTARTING_TEXT)).toBeInTheDocument();
      expect(s.invoke).toHaveBeenCalledWith(RESTART, {});
      expect(s.invoke.mock.calls.filter(([cmd]) => cmd === DOWNLOAD)).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });
});
