import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UpdateDownloadEvent } from "@/shared/appshell/host";
import { installPageApiStub, type CommandHandler } from "@/shared/appshell/testing/pageApiStub";
import {
  formatBytes,
  INSTALLING_TEXT,
  RESTART_DELAY_MS,
  RESTART_FAILED_TEXT,
  RESTARTING_TEXT,
  UNKNOWN_SIZE_TEXT,
  UPDATE_FAILED_TEXT,
  UPDATE_STAGE_TITLES,
  UpdateModal,
} from "./UpdateModal";

const RESTART = "plugin:process|restart";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1, "1.00 B"],
    [512, "512.00 B"],
    [1023, "1023.00 B"],
    [1024, "1.00 KB"],
    [1536, "1.50 KB"],
    [1048575, "1024.00 KB"],
    [1048576, "1.00 MB"],
    [1024 ** 3, "1.00 GB"],
    [5 * 1024 ** 4, "5120.00 GB"],
  ])("%d bytes → %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

/** A callback the test drives: emit events, then resolve or reject. */
function controlledUpdate() {
  let emit: (e: UpdateDownloadEvent) => void = () => {};
  let resolve: () => void = () => {};
  let reject: (cause: unknown) => void = () => {};
  const callback = vi.fn(
    (onEvent: (e: UpdateDownloadEvent) => void) =>
      new Promise<void>((res, rej) => {
        emit = onEvent;
        resolve = res;
        reject = rej;
      }),
  );
  return {
    callback,
    emit: (e: UpdateDownloadEvent) => act(() => emit(e)),
    resolve: () => act(async () => resolve()),
    reject: (cause: unknown) => act(async () => reject(cause)),
  };
}

const percent = () => Number(screen.getByRole("progressbar").getAttribute("aria-valuenow"));
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("UpdateModal", () => {
  let restart: ReturnType<typeof vi.fn<CommandHandler>>;

  beforeEach(() => {
    vi.useFakeTimers();
    restart = vi.fn<CommandHandler>(() => new Promise(() => {})); // never answers when it works
    installPageApiStub({ commands: { [RESTART]: restart } });
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => vi.useRealTimers());

  function open(update = controlledUpdate(), onComplete = vi.fn()) {
    const view = render(
      <UpdateModal isOpen updateVersion="1.2.0" updateCallback={update.callback} onComplete={onComplete} />,
    );
    return { update, onComplete, view };
  }

  it("shows the progress of a sized download, then installs and restarts 2000 ms after Finished", async () => {
    const { update } = open();
    expect(screen.getByText(UPDATE_STAGE_TITLES.downloading)).toBeInTheDocument();
    expect(screen.getByText("Version 1.2.0")).toBeInTheDocument();

    update.emit({ event: "Started", data: { contentLength: 3072 } });
    update.emit({ event: "Progress", data: { chunkLength: 1024 } });
    expect(screen.getByText("1.00 KB / 3.00 KB")).toBeInTheDocument();
    expect(percent()).toBe(33);
    update.emit({ event: "Progress", data: { chunkLength: 1536 } });
    expect(screen.getByText("2.50 KB / 3.00 KB")).toBeInTheDocument();
    expect(percent()).toBe(83);

    update.emit({ event: "Finished" });
    await update.resolve();
    expect(screen.getByText(UPDATE_STAGE_TITLES.installing)).toBeInTheDocument();
    expect(screen.getByText(INSTALLING_TEXT)).toBeInTheDocument();
    expect(percent()).toBe(100);

    await advance(RESTART_DELAY_MS - 1);
    expect(restart).not.toHaveBeenCalled();
    await advance(1);
    expect(restart).toHaveBeenCalledTimes(1);
    expect(screen.getByText(UPDATE_STAGE_TITLES.complete)).toBeInTheDocument();
    expect(screen.getByText(RESTARTING_TEXT)).toBeInTheDocument();
  });

  it.each([
    ["no Started", null],
    ["a Started without length", { event: "Started", data: { contentLength: null } }],
    ["a Started of length 0", { event: "Started", data: { contentLength: 0 } }],
  ] as const)("with %s, shows Unknown and 0 %% until Finished", async (_name, started) => {
    const { update } = open();
    if (started) update.emit(started as UpdateDownloadEvent);
    update.emit({ event: "Progress", data: { chunkLength: 1023 } });
    update.emit({ event: "Progress", data: {} });
    expect(screen.getByText(`1023.00 B / ${UNKNOWN_SIZE_TEXT}`)).toBeInTheDocument();
    expect(percent()).toBe(0);
    update.emit({ event: "Finished" });
    expect(percent()).toBe(100);
  });

  it("does not restart when the installation fails after the download finished", async () => {
    const { update } = open();
    update.emit({ event: "Finished" });
    await advance(RESTART_DELAY_MS / 2);
    await update.reject("The update's signature is not valid: signature mismatch");
    await advance(RESTART_DELAY_MS * 2);

    expect(restart).not.toHaveBeenCalled();
    expect(screen.getByText(UPDATE_STAGE_TITLES.error)).toBeInTheDocument();
    expect(screen.getByText("The update's signature is not valid: signature mismatch")).toBeInTheDocument();
  });

  it("waits for the installation to end before restarting, even after the delay", async () => {
    const { update } = open();
    update.emit({ event: "Finished" });
    await advance(RESTART_DELAY_MS * 3);
    expect(restart).not.toHaveBeenCalled();
    expect(screen.getByText(INSTALLING_TEXT)).toBeInTheDocument();

    await update.resolve();
    expect(restart).toHaveBeenCalledTimes(1);
    expect(screen.getByText(RESTARTING_TEXT)).toBeInTheDocument();
  });

  it.each([
    ["a text, shown as it is", "Update is no longer available", "Update is no longer available"],
    ["anything else, the general text", new Error("boom"), UPDATE_FAILED_TEXT],
  ])("a rejection with %s ends in the error stage; Close calls onComplete", async (_name, cause, text) => {
    const { update, onComplete } = open();
    await update.reject(cause);
    expect(screen.getByText(UPDATE_STAGE_TITLES.error)).toBeInTheDocument();
    expect(screen.getByText(text)).toHaveClass("text-red-600");
    expect(screen.queryByRole("progressbar")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it("shows its own text when the restart fails", async () => {
    restart.mockImplementation(async () => {
      throw "Failed to restart the application";
    });
    const { update } = open();
    update.emit({ event: "Finished" });
    await update.resolve();
    await advance(RESTART_DELAY_MS);
    expect(screen.getByText(UPDATE_STAGE_TITLES.error)).toBeInTheDocument();
    expect(screen.getByText(RESTART_FAILED_TEXT)).toBeInTheDocument();
  });

  it("runs one download per opening, however often it renders or events arrive", async () => {
    const update = controlledUpdate();
    const onComplete = vi.fn();
    const { view } = open(update, onComplete);
    const props = { updateVersion: "1.2.0", updateCallback: update.callback, onComplete };
    view.rerender(<UpdateModal isOpen {...props} />);
    update.emit({ event: "Finished" });
    update.emit({ event: "Finished" });
    await update.resolve();
    expect(update.callback).toHaveBeenCalledTimes(1);

    view.rerender(<UpdateModal isOpen={false} {...props} />);
    await advance(RESTART_DELAY_MS);
    expect(restart).not.toHaveBeenCalled();
    view.rerender(<UpdateModal isOpen {...props} />);
    expect(update.callback).toHaveBeenCalledTimes(2);
    expect(screen.getByText(UPDATE_STAGE_TITLES.downloading)).toBeInTheDocument();
  });

  it("cannot be dismissed with Escape or a click outside", async () => {
    open();
    fireEvent.keyDown(screen.getByRole("alertdialog"), { key: "Escape" });
    fireEvent.pointerDown(document.body);
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
    expect(screen.queryByRole("button")).toBeNull();
  });
});
