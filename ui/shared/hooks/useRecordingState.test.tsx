import { act, render, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installPageApiStub } from "@/shared/appshell/testing/pageApiStub";
import { browserLocation } from "@/shared/lib/location";
import {
  RECORDING_CONTEXT_MISSING,
  RecordingProvider,
  useRecordingContext,
} from "@/shared/providers/RecordingProvider";
import { isOnRecordingRoute, isRecordingOrProcessing, useRecordingState } from "./useRecordingState";

const hostTimer = (isRecording: boolean | (() => never)) =>
  installPageApiStub({
    commands: {
      get_timer_state: () => {
        if (typeof isRecording === "function") isRecording();
        return { is_recording: isRecording, elapsed_seconds: 0, title: "" };
      },
    },
  });

describe("useRecordingState at mount", () => {
  it.each([
    // stored flag, host running, resulting state, resulting stored flag, corrected
    ["true", false, false, "false", true],
    ["true", true, true, "true", false],
    [null, true, true, "true", true],
    [null, false, false, null, false],
    ["false", false, false, "false", false],
  ] as const)("stored %s with the host running=%s gives %s", async (stored, running, isRecording, flag, corrected) => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    if (stored !== null) localStorage.setItem("recordingInProgress", stored);
    hostTimer(running);
    const { result } = renderHook(() => useRecordingState());
    await act(async () => {});
    expect(result.current.isRecording).toBe(isRecording);
    expect(localStorage.getItem("recordingInProgress")).toBe(flag);
    const line = `[RecordingState] Backend recording state (${running}) differs from local state (${stored === "true"}). Updating.`;
    if (corrected) expect(log).toHaveBeenCalledWith(line);
    else expect(log).not.toHaveBeenCalledWith(line);
  });

  it.each([
    // where, what is stored besides the flag, resulting flag
    ["/tabs/home", {}, false],
    ["/create-new-tesmor/processing-audio", {}, true],
    ["/tabs/home", { recordingData: "{}" }, true],
    ["/tabs/home", { uploadData: "{}" }, true],
  ] as const)("a stored processing flag on %s with %j stays %s", async (path, stored, processing) => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    window.history.replaceState(null, "", path);
    localStorage.setItem("processingInProgress", "true");
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    hostTimer(false);
    const { result } = renderHook(() => useRecordingState());
    await act(async () => {});
    window.history.replaceState(null, "", "/");
    // Nothing runs and nothing is left to run: the flag of a page that left by a full load.
    expect(result.current.isProcessing).toBe(processing);
    expect(localStorage.getItem("processingInProgress")).toBe(String(processing));
  });
});

describe("useRecordingState setters", () => {
  it.each([
    ["startRecording", "isRecording", "recordingInProgress", "true", "recording-started", "Recording started"],
    ["stopRecording", "isRecording", "recordingInProgress", "false", "recording-stopped", "Recording stopped"],
    ["startProcessing", "isProcessing", "processingInProgress", "true", "processing-started", "Processing started"],
    ["stopProcessing", "isProcessing", "processingInProgress", "false", "processing-stopped", "Processing stopped"],
  ] as const)("%s sets %s, stores %s=%s, dispatches %s", async (setter, field, key, value, event, line) => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const stub = hostTimer(false);
    const { result } = renderHook(() => useRecordingState());
    // A second instance in the same page follows through the window event.
    const other = renderHook(() => useRecordingState());
    await act(async () => {});
    const seen = vi.fn();
    window.addEventListener(event, seen);
    const before = stub.invoke.mock.calls.length;
    act(() => result.current[setter]());
    window.removeEventListener(event, seen);

    expect(result.current[field]).toBe(value === "true");
    expect(other.result.current[field]).toBe(value === "true");
    expect(localStorage.getItem(key)).toBe(value);
    expect(seen).toHaveBeenCalledTimes(1);
    expect(log).toHaveBeenCalledWith(`[RecordingState] ${line}`);
    // Flags only: no recording command.
    expect(stub.invoke.mock.calls.length).toBe(before);
  });

  it("checkBackendState corrects the flag from the host and answers host or processing; on failure the local flags", async () => {
    let running = true;
    let fail = false;
    installPageApiStub({
      commands: {
        get_timer_state: () => {
          if (fail) throw "gone";
          return { is_recording: running, elapsed_seconds: 1, title: "" };
        },
      },
    });
    const { result } = renderHook(() => useRecordingState());
    await act(async () => {});
    expect(result.current.isRecording).toBe(true);

    running = false;
    let answer: boolean | undefined;
    await act(async () => (answer = await result.current.checkBackendState()));
    expect(answer).toBe(false);
    expect(result.current.isRecording).toBe(false);

    act(() => result.current.startProcessing());
    await act(async () => (answer = await result.current.checkBackendState()));
    expect(answer).toBe(true);

    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fail = true;
    act(() => result.current.stopProcessing());
    act(() => result.current.startRecording());
    await act(async () => (answer = await result.current.checkBackendState()));
    expect(answer).toBe(true);
    expect(error).toHaveBeenCalledWith("[RecordingState] Error checking backend state:", "gone");
  });
});

describe("isRecordingOrProcessing", () => {
  it.each([
    ["processingInProgress", "true"],
    ["recordingInProgress", "true"],
  ])("answers true from %s=%s without asking the host", async (key, value) => {
    localStorage.setItem(key, value);
    const stub = hostTimer(false);
    expect(await isRecordingOrProcessing()).toBe(true);
    expect(stub.invoke).not.toHaveBeenCalled();
  });

  it("otherwise answers the host timer, and false when the host call fails", async () => {
    localStorage.setItem("recordingInProgress", "false");
    hostTimer(true);
    expect(await isRecordingOrProcessing()).toBe(true);
    hostTimer(false);
    expect(await isRecordingOrProcessing()).toBe(false);

    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    hostTimer(() => {
      throw "down";
    });
    expect(await isRecordingOrProcessing()).toBe(false);
    expect(error).toHaveBeenCalledWith("[RecordingState] Error checking backend recording state:", "down");
  });
});

describe("isOnRecordingRoute", () => {
  it.each([
    ["/create-new-tesmor/recording", true],
    ["/create-new-tesmor/file-upload", true],
    ["/create-new-tesmor/processing-audio", true],
    ["/create-new-tesmor/recording/", true],
    ["/create-new-tesmor/processing-audio/", true],
    ["/mini-window/recording", false],
    ["/tesmor/detail/recording", false],
    ["/processing", false],
    ["/create-new-tesmor/recording-notes", false],
    ["/create-new-tesmor", false],
    ["/tabs/recent-recordings", false],
    ["/tabs/home", false],
  ])("%s → %s", (path, expected) => {
    vi.spyOn(browserLocation, "pathname").mockReturnValue(path);
    expect(isOnRecordingRoute()).toBe(expected);
  });
});

describe("RecordingProvider", () => {
  it("useRecordingContext outside a provider throws", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const Reader = () => <>{String(useRecordingContext().isRecording)}</>;
    expect(() => render(<Reader />)).toThrow(RECORDING_CONTEXT_MISSING);
    expect(RECORDING_CONTEXT_MISSING).toBe("useRecordingContext must be used within a RecordingProvider");
  });

  it("gives the page tree one state", async () => {
    hostTimer(true);
    const Reader = () => <span data-testid="state">{String(useRecordingContext().isRecording)}</span>;
    const view = render(
      <RecordingProvider>
        <Reader />
      </RecordingProvider>,
    );
    await act(async () => {});
    expect(view.getByTestId("state")).toHaveTextContent("true");
  });
});
