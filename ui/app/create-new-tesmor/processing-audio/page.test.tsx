import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installPageApiStub, type CommandHandler, type PageApiStub } from "@/shared/appshell/testing/pageApiStub";
import { BackButtonProvider, useBackButton } from "@/shared/components/titlebar/BackButtonContext";
import { BEFORE_NAVIGATION_EVENT } from "@/shared/components/titlebar/useBackNavigation";
import { browserLocation } from "@/shared/lib/location";
import { defaultMeetingTitle } from "@/shared/lib/meetingDates";
import { RecordingProvider } from "@/shared/providers/RecordingProvider";
import { AnalyticsEvent, trackEvent } from "@/shared/services/analytics";
import { FFMPEG_NOT_AVAILABLE_TEXT } from "@/shared/services/audioUploader";
import { pollTaskStatus, startTesmorsTask, type TaskStatusResponse } from "@/shared/services/ServerApi";
import {
  deleteTesmorDocuments,
  markTesmorFailed,
  markTesmorRecorded,
  mergeTesmorName,
  processedByServer,
  saveUserNotes,
  tesmorStored,
} from "@/shared/services/tesmorStore";
import {
  NOTES_LANGUAGE_KEY,
  PROCESSING_IN_PROGRESS_KEY,
  RECORDING_DATA_KEY,
  TRANSCRIPT_LANGUAGE_KEY,
  UPLOAD_DATA_KEY,
  type RecordingData,
  type UploadData,
} from "@/shared/storage/keys";
import { keepMeeting, storedMeeting, storedMeetings } from "@/shared/storage/testing/storedMeetings";
import { recordFromUpload } from "@/shared/storage/handOver";
import { ProcessingView } from "./_components/ProcessingView";
import { NO_AUDIO_MERGE_ERROR, STEP_LABELS, TEXTS, stepName, stepState } from "@/shared/processing/processing";
import { STATUS_FAILURE_LIMIT } from "@/shared/processing/taskPoll";
import { NETWORK_RETRY_MS, WAIT_SHOWN_AFTER_MS } from "@/shared/processing/processingRun";
import { ServerUnreachableError, TaskStartUnconfirmedError, TaskUnknownError } from "@/shared/services/ServerApi";
import { LOST_START_CHECK_MS } from "@/shared/processing/serverStage";

vi.mock("@/shared/services/analytics", async (importOriginal) => ({
  ...(await importOriginal<typeof import("@/shared/services/analytics")>()),
  trackEvent: vi.fn(),
}));
const auth = vi.hoisted(() => ({ user: { uid: "u1" } as { uid: string } | null }));
vi.mock("@/shared/providers/AuthProvider", () => ({ useAuth: () => ({ user: auth.user }) }));
const nav = vi.hoisted(() => ({ push: vi.fn() }));
vi.mock("next/navigation", () => ({ useRouter: () => nav }));
vi.mock("@/shared/services/tesmorStore", async (importOriginal) => ({
  TesmorErrorType: (await importOriginal<typeof import("@/shared/services/tesmorStore")>()).TesmorErrorType,
  saveUserNotes: vi.fn(),
  mergeTesmorName: vi.fn(),
  markTesmorFailed: vi.fn(),
  markTesmorRecorded: vi.fn(),
  deleteTesmorDocuments: vi.fn(),
  tesmorStored: vi.fn(),
  processedByServer: vi.fn(),
}));
vi.mock("@/shared/services/ServerApi", async (importOriginal) => {
  const original = await importOriginal<typeof import("@/shared/services/ServerApi")>();
  return {
    ServerUnreachableError: original.ServerUnreachableError,
    TaskUnknownError: original.TaskUnknownError,
    TaskStartUnconfirmedError: original.TaskStartUnconfirmedError,
    startTesmorsTask: vi.fn(),
    pollTaskStatus: vi.fn(),
  };
});
vi.mock("@/shared/services/firebaseApp", () => ({ storage: {} }));
vi.mock("@/shared/services/storagePaths", () => ({
  tesmorAudioPath: (uid: string, id: string) => `${uid}/savedTesmors/${id}.m4a`,
}));
// Storage as the uploader sees it: uploads are recorded, URLs made up.
const uploadBytes = vi.hoisted(() =>
  vi.fn(async (_ref: { path: string }, bytes: Uint8Array) => ({ metadata: { size: bytes.length } })),
);
vi.mock("firebase/storage", () => ({
  ref: (_storage: unknown, path: string) => ({ path }),
  uploadBytes,
  getDownloadURL: async (ref: { path: string }) => `https://storage.test/${ref.path}`,
}));

const TODAY = new Date(2025, 0, 31, 14, 5);
const MIC = "/data/mic-recording-2025-01-31T14-05-09-123Z.wav";
const SYS = "/data/sys-recording-2025-01-31T14-05-09-123Z.wav";
const MERGED = "/data/merged-recording-2025-01-31T14-05-09-123Z.wav";

const recording = (overrides: Partial<RecordingData> = {}): RecordingData => ({
  title: "Weekly sync",
  notes: "- my note",
  micFilePath: MIC,
  sysFilePath: SYS,
  recordingDate: "January 31, 2025",
  recordingDuration: "12:34",
  tesmorId: "t1",
  owner: "u1",
  ...overrides,
});

const upload: UploadData = {
  title: "",
  filePath: "/home/u/Music/talk.wav",
  recordingDate: "January 31, 2025",
  fileName: "talk.wav",
  tesmorId: "t2",
  owner: "u1",
};

function fakeHost(overrides: Record<string, CommandHandler> = {}) {
  return installPageApiStub({
    commands: {
      get_timer_state: () => ({ is_recording: false, elapsed_seconds: 0, title: "" }),
      check_ffmpeg: () => false,
      merge_audio_files: () => MERGED,
      convert_to_m4a: ({ wavPath, outputFilename }) =>
        `${String(wavPath).slice(0, String(wavPath).lastIndexOf("/"))}/${outputFilename}`,
      read_file_bytes: () => new Uint8Array([1, 2, 3]),
      ...overrides,
    },
  });
}

const calls = (stub: PageApiStub, command: string) =>
  stub.invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args);

/** The status poll the page started last, driven by the test. */
function polls() {
  const started: Array<{ taskId: string; update: (s: TaskStatusResponse) => void; fail: (e: Error) => void }> = [];
  const stops: Array<ReturnType<typeof vi.fn>> = [];
  vi.mocked(pollTaskStatus).mockImplementation(async (taskId, update, fail) => {
    started.push({ taskId, update, fail });
    const stop = vi.fn();
    stops.push(stop);
    return stop;
  });
  return {
    started,
    stops,
    status(status: TaskStatusResponse) {
      act(() => started[started.length - 1].update(status));
    },
    fail(times = 1, message = "Failed to fetch task status: 502 Bad Gateway") {
      act(() => {
        for (let i = 0; i < times; i++) started[started.length - 1].fail(new Error(message));
      });
    },
  };
}

function BackButtonProbe() {
  const { showBackButton, showBackButtonWithAlertDialog } = useBackButton();
  return <output data-testid="back">{`${showBackButton} ${showBackButtonWithAlertDialog}`}</output>;
}

function renderPage(random: () => number = () => 0) {
  return render(
    <RecordingProvider>
      <BackButtonProvider>
        <BackButtonProbe />
        <ProcessingView random={random} />
      </BackButtonProvider>
    </RecordingProvider>,
  );
}

/** Each listed step as "<label>:<state>". */
/** Cancel pressed and confirmed, as the user drops a meeting. */
async function cancelMeeting() {
  await userEvent.click(screen.getByRole("button", { name: TEXTS.cancel }));
  await userEvent.click(screen.getByRole("button", { name: TEXTS.cancelConfirm }));
}

function stepStates(): string[] {
  return within(screen.getByRole("list", { name: "Processing steps" }))
    .getAllByRole("listitem")
    .map((item) => `${item.textContent}:${item.dataset.state}`);
}

const statesFrom = (states: string[]) => STEP_LABELS.map((label, index) => `${label}:${states[index]}`);

let replace: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(TODAY);
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  replace = vi.spyOn(browserLocation, "replace").mockImplementation(() => {});
  vi.mocked(trackEvent).mockReset();
  vi.mocked(saveUserNotes).mockReset().mockResolvedValue();
  vi.mocked(mergeTesmorName).mockReset().mockResolvedValue();
  vi.mocked(markTesmorFailed).mockReset().mockResolvedValue();
  vi.mocked(markTesmorRecorded).mockReset().mockResolvedValue();
  vi.mocked(deleteTesmorDocuments).mockReset().mockResolvedValue();
  vi.mocked(tesmorStored).mockReset().mockResolvedValue();
  vi.mocked(processedByServer).mockReset().mockResolvedValue(false);
  vi.mocked(startTesmorsTask)
    .mockReset()
    .mockResolvedValue({ handle: { id: "task-1" } });
  vi.mocked(pollTaskStatus)
    .mockReset()
    .mockResolvedValue(() => {});
  uploadBytes.mockClear();
  nav.push.mockReset();
  auth.user = { uid: "u1" };
});

afterEach(() => vi.useRealTimers());

describe("step rules", () => {
  it.each([
    // index, current, error, complete
    [0, 1, false, false, "completed"],
    [1, 1, false, false, "active"],
    [2, 1, false, false, "pending"],
    [1, 1, true, false, "failed"],
    [2, 1, true, false, "pending"],
    [4, 4, false, true, "completed"],
    [3, 4, false, true, "completed"],
  ] as const)("step %i with current %i, error %s, complete %s is %s", (index, current, error, complete, state) => {
    expect(stepState(index, current, error, complete)).toBe(state);
  });

  it("names steps for analytics in lower case", () => {
    expect([0, 1, 2, 3, 4].map(stepName)).toEqual([
      "processing_audio",
      "transcribing",
      "identifying_speakers",
      "taking_notes",
      "finishing_touches",
    ]);
  });
});

describe("ProcessingAudioPage, a recording", () => {
  it("merges, pauses, saves notes and name, uploads, runs the task and opens the detail page", async () => {
    const poll = polls();
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(recording()));
    const stub = fakeHost();
    renderPage();

    expect(screen.getByText("Weekly sync")).toBeInTheDocument();
    expect(screen.getByText("January 31, 2025 • 12:34")).toBeInTheDocument();
    expect(screen.getByTestId("back")).toHaveTextContent("true false");
    await waitFor(() => expect(calls(stub, "merge_audio_files")).toEqual([{ micFilePath: MIC, sysFilePath: SYS }]));
    // A missing FFmpeg does not stop anything: the host fetches it when converting.
    // As stored, less the owner (storedMeeting leaves it out).
    expect(storedMeeting()!).toEqual({ ...recording({ owner: undefined }), mergedAudioPath: MERGED });
    expect(stepStates()).toEqual(statesFrom(["active", "pending", "pending", "pending", "pending"]));
    expect(localStorage.getItem(PROCESSING_IN_PROGRESS_KEY)).toBe("true");

    await waitFor(() => expect(poll.started).toHaveLength(1), { timeout: 3000 });
    expect(stepStates()).toEqual(statesFrom(["completed", "active", "pending", "pending", "pending"]));
    expect(saveUserNotes).toHaveBeenCalledWith("t1", "- my note", auth.user);
    expect(mergeTesmorName).toHaveBeenCalledWith("t1", "Weekly sync", auth.user);
    expect(calls(stub, "convert_to_m4a")).toEqual([{ wavPath: MERGED, outputFilename: "t1.m4a" }]);
    expect(uploadBytes).toHaveBeenCalledWith({ path: "u1/savedTesmors/t1.m4a" }, new Uint8Array([1, 2, 3]), {
      contentType: "audio/mp4",
    });
    expect(startTesmorsTask).toHaveBeenCalledWith(
      { currentUser: auth.user },
      { userId: "u1", tesmorDocumentId: "t1", transcriptLanguageCode: "en", outputLanguageCode: "en" },
      expect.any(Function),
    );
    expect(poll.started[0].taskId).toBe("task-1");

    poll.status({ taskStatus: "PROCESSING" });
    poll.status({ taskStatus: "COMPLETED" });
    expect(screen.getByText(TEXTS.complete)).toBeInTheDocument();
    expect(stepStates()).toEqual(statesFrom(Array(5).fill("completed")));
    expect(storedMeeting()).toBeNull();
    expect(localStorage.getItem(PROCESSING_IN_PROGRESS_KEY)).toBe("false");
    expect(screen.queryByRole("button", { name: TEXTS.exitLabel })).toBeNull();
    // A late answer after the final one changes nothing.
    poll.status({ taskStatus: "FAILED" });
    expect(screen.queryByRole("alert")).toBeNull();

    expect(replace).not.toHaveBeenCalled();
    await waitFor(() => expect(replace).toHaveBeenCalledWith("/tesmor/detail?id=t1"), { timeout: 3000 });
  });

  it.each([
    ["today's default title is saved as no name", defaultMeetingTitle(TODAY), ""],
    ["an earlier day's default title is kept", "January 30 Meeting", "January 30 Meeting"],
  ])("%s", async (_name, title, stored) => {
    polls();
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(recording({ title })));
    fakeHost();
    renderPage();
    await waitFor(() => expect(mergeTesmorName).toHaveBeenCalledWith("t1", stored, auth.user), { timeout: 3000 });
  });

  it("a recording the app never finished: its document is marked with the stored time, once, then processed", async () => {
    const poll = polls();
    localStorage.setItem(
      RECORDING_DATA_KEY,
      JSON.stringify({ ...recording({ title: "", recordingDuration: "02:05" }), inProgress: true }),
    );
    fakeHost();
    renderPage();

    await waitFor(() => expect(poll.started).toHaveLength(1), { timeout: 3000 });
    expect(markTesmorRecorded).toHaveBeenCalledWith("t1", 125, auth.user);
    // An untitled meeting is processed as one.
    expect(mergeTesmorName).toHaveBeenCalledWith("t1", "", auth.user);
    const stored = storedMeeting()!;
    expect(stored).toEqual({
      ...recording({ title: "", recordingDuration: "02:05", owner: undefined }),
      mergedAudioPath: MERGED,
      taskId: "task-1",
    });
    expect(markTesmorRecorded).toHaveBeenCalledTimes(1);
  });

  it("check_ffmpeg throwing stops in the first step and marks the document TRANSCODING_FAILED", async () => {
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(recording()));
    const stub = fakeHost({
      check_ffmpeg: () => {
        throw "no host";
      },
    });
    renderPage();

    expect(await screen.findByRole("alert")).toHaveTextContent(TEXTS.ffmpegNotFound);
    expect(stepStates()[0]).toBe(`${STEP_LABELS[0]}:failed`);
    expect(screen.getByRole("img", { name: TEXTS.failedStep })).toBeInTheDocument();
    expect(calls(stub, "merge_audio_files")).toEqual([]);
    expect(trackEvent).toHaveBeenCalledWith(AnalyticsEvent.PROCESSING_ERROR, {
      error_type: "ffmpeg_unavailable",
      error_message: TEXTS.ffmpegNotFound,
      tesmor_id: "t1",
    });
    await waitFor(() =>
      expect(markTesmorFailed).toHaveBeenCalledWith("t1", "TRANSCODING_FAILED", TEXTS.ffmpegNotFound, auth.user),
    );
    expect(localStorage.getItem(PROCESSING_IN_PROGRESS_KEY)).toBe("false");
    // The record is kept for Retry.
    expect(storedMeeting()).not.toBeNull();
  });

  it.each([
    [
      "a merge failure shows the host's text",
      recording(),
      {
        merge_audio_files: () => {
          throw "Failed to open mic file: No such file or directory";
        },
      },
      "Failed to open mic file: No such file or directory",
      ["TRANSCODING_FAILED", "Failed to open mic file: No such file or directory"],
      true,
    ],
    [
      "a merge failure without a text",
      recording(),
      {
        merge_audio_files: () => {
          throw "";
        },
      },
      TEXTS.mergeFailed,
      ["TRANSCODING_FAILED", TEXTS.mergeFailed],
      true,
    ],
    // No track to process: Retry could never mend it.
    [
      "missing paths",
      recording({ micFilePath: null, sysFilePath: null }),
      {},
      TEXTS.missingPaths,
      ["SYSTEM_ERROR", "Missing audio file paths"],
      false,
    ],
  ])("%s", async (_name, data, commands: Record<string, CommandHandler>, shown, [type, message], retries) => {
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(data));
    fakeHost(commands);
    renderPage();
    expect(await screen.findByRole("alert")).toHaveTextContent(shown);
    await waitFor(() => expect(markTesmorFailed).toHaveBeenCalledWith("t1", type, message, auth.user));
    expect(trackEvent).not.toHaveBeenCalled();
    expect(screen.queryByRole("button", { name: TEXTS.retry }) !== null).toBe(retries);
    expect(screen.getByRole("button", { name: TEXTS.cancel })).toBeInTheDocument();
  });

  it("Retry after a failed server stage merges again and uploads under the same name", async () => {
    const poll = polls();
    vi.mocked(startTesmorsTask)
      .mockRejectedValueOnce(new Error("API request failed with status 500"))
      .mockResolvedValue({ handle: { id: "task-2" } });
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(recording()));
    const stub = fakeHost();
    renderPage();

    expect(await screen.findByRole("alert", {}, { timeout: 3000 })).toHaveTextContent(
      "API request failed with status 500",
    );
    expect(stepStates()[1]).toBe(`${STEP_LABELS[1]}:failed`);
    // Server-stage failures write nothing to the document.
    expect(markTesmorFailed).not.toHaveBeenCalled();

    await userEvent.click(screen.getByRole("button", { name: TEXTS.retry }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(stepStates()[0]).toBe(`${STEP_LABELS[0]}:active`);
    await waitFor(() => expect(poll.started).toHaveLength(1), { timeout: 3000 });
    expect(calls(stub, "merge_audio_files")).toHaveLength(2);
    expect(calls(stub, "merge_audio_files")[1]).toEqual({ micFilePath: MIC, sysFilePath: SYS });
    const paths = uploadBytes.mock.calls.map(([ref]) => ref.path);
    expect(paths).toEqual(["u1/savedTesmors/t1.m4a", "u1/savedTesmors/t1.m4a"]);
    poll.status({ taskStatus: "COMPLETED" });
    expect(screen.getByText(TEXTS.complete)).toBeInTheDocument();
  });
});

describe("ProcessingAudioPage, an upload", () => {
  it("goes straight to Transcribing with N/A, empty notes and the stored languages", async () => {
    polls();
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    localStorage.setItem(TRANSCRIPT_LANGUAGE_KEY, "de");
    localStorage.setItem(NOTES_LANGUAGE_KEY, "fr");
    const stub = fakeHost();
    renderPage();

    expect(screen.getByText("January 31, 2025 • N/A")).toBeInTheDocument();
    expect(stepStates()).toEqual(statesFrom(["completed", "active", "pending", "pending", "pending"]));
    await waitFor(() => expect(startTesmorsTask).toHaveBeenCalled());
    expect(calls(stub, "merge_audio_files")).toEqual([]);
    expect(saveUserNotes).toHaveBeenCalledWith("t2", "", auth.user);
    expect(mergeTesmorName).toHaveBeenCalledWith("t2", "", auth.user);
    expect(calls(stub, "convert_to_m4a")).toEqual([{ wavPath: upload.filePath, outputFilename: "t2.m4a" }]);
    expect(vi.mocked(startTesmorsTask).mock.calls[0][1]).toEqual({
      userId: "u1",
      tesmorDocumentId: "t2",
      transcriptLanguageCode: "de",
      outputLanguageCode: "fr",
    });
  });

  it("check_ffmpeg throwing stops it in the server stage and writes nothing to the document", async () => {
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    fakeHost({
      check_ffmpeg: () => {
        throw "no host";
      },
    });
    renderPage();
    expect(await screen.findByRole("alert")).toHaveTextContent(FFMPEG_NOT_AVAILABLE_TEXT);
    expect(stepStates()[1]).toBe(`${STEP_LABELS[1]}:failed`);
    expect(markTesmorFailed).not.toHaveBeenCalled();
    expect(startTesmorsTask).not.toHaveBeenCalled();
  });

  it("moves on at random while polling, and FAILED without a message shows Processing failed on the current step", async () => {
    const poll = polls();
    const draws = [0.71, 0.5, 0.9, 0.9, 0.9];
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    fakeHost();
    renderPage(() => draws.shift() ?? 0);
    await waitFor(() => expect(poll.started).toHaveLength(1));

    poll.status({ taskStatus: "PROCESSING" }); // 0.71: to 2
    poll.status({ taskStatus: "PROCESSING" }); // 0.5: stays
    poll.status({ taskStatus: "PROCESSING" }); // 0.9: to 3
    expect(stepStates()).toEqual(statesFrom(["completed", "completed", "completed", "active", "pending"]));
    poll.status({ taskStatus: "PROCESSING" }); // 0.9: to 4
    poll.status({ taskStatus: "PROCESSING" }); // the last step waits for the server
    expect(draws).toEqual([0.9]);
    expect(stepStates()).toEqual(statesFrom(["completed", "completed", "completed", "completed", "active"]));

    poll.status({ taskStatus: "FAILED" });
    expect(screen.getByRole("alert")).toHaveTextContent(TEXTS.processingFailed);
    expect(stepStates()).toEqual(statesFrom(["completed", "completed", "completed", "completed", "failed"]));
  });

  it("shows a FAILED task's message, and stops the poll when the page goes", async () => {
    const poll = polls();
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    fakeHost();
    const page = renderPage();
    await waitFor(() => expect(poll.started).toHaveLength(1));
    poll.status({ taskStatus: "FAILED", error: { message: "Transcription failed" } });
    expect(screen.getByRole("alert")).toHaveTextContent("Transcription failed");

    page.unmount();
    expect(poll.stops[0]).toHaveBeenCalled();
  });

  it("a failed status request is retried with the poll: no error, and the task completes", async () => {
    const poll = polls();
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    fakeHost();
    renderPage();
    await waitFor(() => expect(poll.started).toHaveLength(1));

    poll.fail(STATUS_FAILURE_LIMIT - 1);
    poll.status({ taskStatus: "PROCESSING" });
    poll.fail(STATUS_FAILURE_LIMIT - 1);
    expect(screen.queryByRole("alert")).toBeNull();
    poll.status({ taskStatus: "COMPLETED" });
    expect(screen.getByText(TEXTS.complete)).toBeInTheDocument();
    // Completion and an error never show together, whatever arrives late.
    poll.fail(STATUS_FAILURE_LIMIT);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(startTesmorsTask).toHaveBeenCalledTimes(1);
  });

  it("status requests failing past the limit show the error; Retry follows the same task", async () => {
    const poll = polls();
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(recording()));
    const stub = fakeHost();
    renderPage();
    await waitFor(() => expect(poll.started).toHaveLength(1), { timeout: 3000 });

    poll.fail(STATUS_FAILURE_LIMIT);
    expect(screen.getByRole("alert")).toHaveTextContent(
      "Failed to get processing status: Failed to fetch task status: 502 Bad Gateway",
    );
    expect(poll.stops[0]).toHaveBeenCalled();
    expect(localStorage.getItem(PROCESSING_IN_PROGRESS_KEY)).toBe("false");

    await userEvent.click(screen.getByRole("button", { name: TEXTS.retry }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(poll.started.map((p) => p.taskId)).toEqual(["task-1", "task-1"]);
    // Nothing merged, uploaded or started again: one tesmor, one task.
    expect(calls(stub, "merge_audio_files")).toHaveLength(1);
    expect(uploadBytes).toHaveBeenCalledTimes(1);
    expect(startTesmorsTask).toHaveBeenCalledTimes(1);
    poll.status({ taskStatus: "COMPLETED" });
    expect(screen.getByText(TEXTS.complete)).toBeInTheDocument();
  });

  it.each([
    ["a missing task id", { handle: {} }, TEXTS.noTaskId],
    ["no answer", null, TEXTS.noTaskId],
  ])("fails on %s", async (_name, answer, text) => {
    vi.mocked(startTesmorsTask).mockResolvedValue(answer as never);
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    fakeHost();
    renderPage();
    expect(await screen.findByRole("alert")).toHaveTextContent(text);
    expect(pollTaskStatus).not.toHaveBeenCalled();
  });
});

describe("ProcessingAudioPage, leaving", () => {
  it("Cancel sends the lower-case step name, deletes the documents and goes home", async () => {
    vi.mocked(startTesmorsTask).mockRejectedValue(new Error("API request failed with status 500"));
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    fakeHost();
    renderPage();
    await screen.findByRole("alert");

    await userEvent.click(screen.getByRole("button", { name: TEXTS.cancel }));
    expect(screen.getByRole("alertdialog")).toHaveTextContent(TEXTS.cancelTitle);
    await userEvent.click(screen.getByRole("button", { name: TEXTS.cancelKeep }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(deleteTesmorDocuments).not.toHaveBeenCalled();

    await cancelMeeting();
    await waitFor(() => expect(replace).toHaveBeenCalledWith("/"));
    expect(trackEvent).toHaveBeenCalledWith(AnalyticsEvent.PROCESSING_CANCELLED, {
      tesmor_id: "t2",
      tesmor_title: "",
      current_step: "transcribing",
      has_error: true,
    });
    expect(deleteTesmorDocuments).toHaveBeenCalledWith("t2", auth.user);
    expect(storedMeeting()).toBeNull();
  });

  it("Exit sends nothing, deletes the documents (even when that fails) and goes home", async () => {
    polls();
    vi.mocked(deleteTesmorDocuments).mockRejectedValue(new Error("offline"));
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(recording()));
    fakeHost();
    renderPage();

    await userEvent.click(screen.getByRole("button", { name: TEXTS.exitLabel }));
    expect(screen.getByRole("alertdialog")).toHaveTextContent(TEXTS.exitDescription);
    await userEvent.click(screen.getByRole("button", { name: TEXTS.exitConfirm }));
    await waitFor(() => expect(replace).toHaveBeenCalledWith("/"));
    // The full load that follows unmounts nothing: the flag is cleared on the way out.
    expect(localStorage.getItem(PROCESSING_IN_PROGRESS_KEY)).toBe("false");
    expect(deleteTesmorDocuments).toHaveBeenCalledWith("t1", auth.user);
    expect(trackEvent).not.toHaveBeenCalledWith(AnalyticsEvent.PROCESSING_CANCELLED, expect.anything());
    expect(storedMeeting()).toBeNull();
  });

  it("Cancel removes its own meeting's record only: an earlier build's records of other meetings stay", async () => {
    vi.mocked(startTesmorsTask).mockRejectedValue(new Error("API request failed with status 500"));
    // Of an earlier build, naming nobody: each waits for the account that holds its tesmor.
    const unnamed = JSON.stringify(recording({ tesmorId: "old", owner: undefined }));
    const theirs = JSON.stringify({ ...upload, tesmorId: "t9", owner: undefined });
    localStorage.setItem(RECORDING_DATA_KEY, unnamed);
    localStorage.setItem(UPLOAD_DATA_KEY, theirs);
    keepMeeting({ ...recordFromUpload(upload), tesmorId: "t2" });
    fakeHost();
    renderPage();
    await screen.findByRole("alert");
    await cancelMeeting();
    await waitFor(() => expect(replace).toHaveBeenCalledWith("/"));
    expect(deleteTesmorDocuments).toHaveBeenCalledWith("t2", auth.user);
    expect(storedMeetings()).toEqual({});
    expect(localStorage.getItem(RECORDING_DATA_KEY)).toBe(unnamed);
    expect(localStorage.getItem(UPLOAD_DATA_KEY)).toBe(theirs);
  });

  it("Cancel of a meeting of the earlier form removes that record, not another meeting's", async () => {
    polls();
    const failedStart = recording({ tesmorId: null, micFilePath: null, sysFilePath: null, owner: undefined });
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(failedStart));
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify({ ...upload, tesmorId: "t9", owner: undefined }));
    fakeHost();
    renderPage();
    await screen.findByRole("alert");
    await cancelMeeting();
    await waitFor(() => expect(replace).toHaveBeenCalledWith("/"));
    expect(localStorage.getItem(RECORDING_DATA_KEY)).toBeNull();
    expect(localStorage.getItem(UPLOAD_DATA_KEY)).not.toBeNull();
  });

  it("with nothing stored goes to / at once and offers only Go Back", async () => {
    fakeHost();
    renderPage();
    expect(replace).toHaveBeenCalledWith("/");
    expect(screen.getByRole("alert")).toHaveTextContent(TEXTS.noData);
    expect(screen.queryByRole("button", { name: TEXTS.retry })).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: TEXTS.goBack }));
    expect(replace).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["another user's recording", RECORDING_DATA_KEY, recording({ owner: "u2" })],
    ["another user's upload", UPLOAD_DATA_KEY, { ...upload, owner: "u2" }],
    ["a recording naming nobody, not known to be the user's", RECORDING_DATA_KEY, recording({ owner: undefined })],
  ])("%s is none of the signed-in user's: nothing runs, and it stays for its owner", async (_name, key, stored) => {
    localStorage.setItem(key, JSON.stringify(stored));
    const stub = fakeHost();
    renderPage();
    expect(replace).toHaveBeenCalledWith("/");
    await act(async () => {});
    expect(calls(stub, "merge_audio_files")).toEqual([]);
    expect(startTesmorsTask).not.toHaveBeenCalled();
    // One naming its owner is kept under its tesmor for them; one naming nobody stays as it was.
    const kept = storedMeetings()[stored.tesmorId!];
    if (stored.owner) expect(kept).toMatchObject({ owner: stored.owner, title: stored.title });
    else expect(JSON.parse(localStorage.getItem(key)!)).toEqual(stored);
  });

  it("unreadable stored data shows the retrieval error", async () => {
    localStorage.setItem(RECORDING_DATA_KEY, "{not json");
    fakeHost();
    renderPage();
    expect(screen.getByRole("alert")).toHaveTextContent(TEXTS.retrieveFailed);
    expect(replace).not.toHaveBeenCalled();
  });

  it("the title bar's before-navigation keeps the meetings and goes home", async () => {
    polls();
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(recording()));
    const stub = fakeHost();
    const page = renderPage();
    await waitFor(() => expect(stub.listenerCount(BEFORE_NAVIGATION_EVENT)).toBe(1));

    act(() => stub.deliver(BEFORE_NAVIGATION_EVENT));
    // Both kept, to be processed in the background.
    expect(Object.keys(storedMeetings()).sort()).toEqual(["t1", "t2"]);
    expect(replace).toHaveBeenCalledWith("/");
    expect(nav.push).toHaveBeenCalledWith("/tabs/home");
    expect(localStorage.getItem(PROCESSING_IN_PROGRESS_KEY)).toBe("false");

    page.unmount();
    expect(stub.listenerCount(BEFORE_NAVIGATION_EVENT)).toBe(0);
    expect(localStorage.getItem(PROCESSING_IN_PROGRESS_KEY)).toBe("false");
  });
});

describe("ProcessingAudioPage, storage failures", () => {
  const insecure = () => new DOMException("The operation is insecure.", "SecurityError");

  /** Storage whose reads (or writes, or removals) of the hand-over records throw while `broken` is set. */
  function breakStorage(method: "getItem" | "setItem" | "removeItem") {
    const state = { broken: true };
    const original = Storage.prototype[method] as (this: Storage, ...args: string[]) => unknown;
    vi.spyOn(Storage.prototype, method).mockImplementation(function (this: Storage, ...args: string[]) {
      if (state.broken && (args[0] === RECORDING_DATA_KEY || args[0] === UPLOAD_DATA_KEY)) throw insecure();
      return original.apply(this, args);
    } as never);
    return state;
  }

  it.each([
    ["a recording record of null", RECORDING_DATA_KEY, "null"],
    ["an upload record of null", UPLOAD_DATA_KEY, "null"],
    ["a recording record that is a list", RECORDING_DATA_KEY, "[]"],
    ["a recording record that is no JSON", RECORDING_DATA_KEY, "{not json"],
  ])("%s: the retrieval error without Retry, and Cancel drops it", async (_name, key, stored) => {
    localStorage.setItem(key, stored);
    fakeHost();
    renderPage();
    expect(await screen.findByRole("alert")).toHaveTextContent(TEXTS.retrieveFailed);
    expect(screen.queryByRole("button", { name: TEXTS.retry })).toBeNull();
    expect(localStorage.getItem(PROCESSING_IN_PROGRESS_KEY)).toBe("false");

    await cancelMeeting();
    await waitFor(() => expect(replace).toHaveBeenCalledWith("/"));
    expect(localStorage.getItem(key)).toBeNull();
  });

  it("storage that cannot be read: the retrieval error, and Retry reads it again", async () => {
    const poll = polls();
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(recording()));
    const storage = breakStorage("getItem");
    const stub = fakeHost();
    renderPage();
    expect(await screen.findByRole("alert")).toHaveTextContent(TEXTS.retrieveFailed);
    expect(replace).not.toHaveBeenCalled();

    storage.broken = false;
    await userEvent.click(screen.getByRole("button", { name: TEXTS.retry }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("Weekly sync")).toBeInTheDocument();
    await waitFor(() => expect(poll.started).toHaveLength(1), { timeout: 3000 });
    expect(calls(stub, "merge_audio_files")).toHaveLength(1);
  });

  it("a record that cannot be stored after the merge does not stop processing", async () => {
    const poll = polls();
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(recording()));
    breakStorage("setItem");
    fakeHost();
    renderPage();
    await waitFor(() => expect(poll.started).toHaveLength(1), { timeout: 3000 });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("records that cannot be removed at the end: still complete, and the detail page opens", async () => {
    const poll = polls();
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    fakeHost();
    renderPage();
    await waitFor(() => expect(poll.started).toHaveLength(1));
    breakStorage("removeItem");
    poll.status({ taskStatus: "COMPLETED" });
    expect(screen.getByText(TEXTS.complete)).toBeInTheDocument();
    await waitFor(() => expect(replace).toHaveBeenCalledWith("/tesmor/detail?id=t2"), { timeout: 3000 });
  });

  it("a finished meeting whose record could not be removed is not processed again by the next page", async () => {
    const poll = polls();
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(recording()));
    const stub = fakeHost();
    const page = renderPage();
    await waitFor(() => expect(poll.started).toHaveLength(1), { timeout: 3000 });
    const removal = vi.spyOn(Storage.prototype, "removeItem").mockImplementation(() => {
      throw insecure();
    });
    poll.status({ taskStatus: "COMPLETED" });
    expect(screen.getByText(TEXTS.complete)).toBeInTheDocument();
    page.unmount();
    removal.mockRestore();

    // The record left behind leads to the finished task, not to a second run of the meeting.
    expect(storedRecording().taskId).toBe("task-1");
    renderPage();
    await waitFor(() => expect(poll.started.map((p) => p.taskId)).toEqual(["task-1", "task-1"]));
    poll.status({ taskStatus: "COMPLETED" });
    await waitFor(() => expect(replace).toHaveBeenCalledWith("/tesmor/detail?id=t1"), { timeout: 3000 });
    expect(startTesmorsTask).toHaveBeenCalledTimes(1);
    expect(calls(stub, "merge_audio_files")).toHaveLength(1);
    expect(storedMeeting()).toBeNull();
  });
});

describe("ProcessingAudioPage, a task the server does not know", () => {
  const forgotten = () => new TaskUnknownError("Failed to fetch task status: 404 No such task");

  it.each([
    ["started on this page", null],
    ["stored before the page loaded", "task-0"],
  ])("a task %s that the server forgot is dropped and one new task runs to the end", async (_name, storedTask) => {
    const poll = polls();
    vi.mocked(startTesmorsTask)
      .mockResolvedValueOnce({ handle: { id: storedTask ? "task-2" : "task-1" } })
      .mockResolvedValueOnce({ handle: { id: "task-2" } });
    const stored = storedTask ? { ...recording(), mergedAudioPath: MERGED, taskId: storedTask } : recording();
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(stored));
    const stub = fakeHost();
    renderPage();
    await waitFor(() => expect(poll.started).toHaveLength(1), { timeout: 3000 });
    poll.status({ taskStatus: "PROCESSING" });

    act(() => poll.started[0].fail(forgotten()));
    await waitFor(() => expect(poll.started).toHaveLength(2));
    expect(poll.stops[0]).toHaveBeenCalled();
    expect(poll.started[1].taskId).toBe("task-2");
    expect(storedRecording().taskId).toBe("task-2");
    expect(screen.queryByRole("alert")).toBeNull();
    // Only the task is started again: the audio was stored with the first one.
    expect(uploadBytes).toHaveBeenCalledTimes(storedTask ? 0 : 1);
    expect(calls(stub, "merge_audio_files")).toHaveLength(storedTask ? 0 : 1);

    // Late answers for the dropped task change nothing.
    act(() => poll.started[0].fail(forgotten()));
    poll.status({ taskStatus: "COMPLETED" });
    await waitFor(() => expect(replace).toHaveBeenCalledWith("/tesmor/detail?id=t1"), { timeout: 3000 });
    expect(startTesmorsTask).toHaveBeenCalledTimes(storedTask ? 1 : 2);
  });

  it("Retry after the status failed past the limit, on a task the server forgot, starts a new one", async () => {
    const poll = polls();
    vi.mocked(startTesmorsTask)
      .mockResolvedValueOnce({ handle: { id: "task-1" } })
      .mockResolvedValueOnce({ handle: { id: "task-2" } });
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    fakeHost();
    renderPage();
    await waitFor(() => expect(poll.started).toHaveLength(1));
    poll.fail(STATUS_FAILURE_LIMIT);
    await userEvent.click(screen.getByRole("button", { name: TEXTS.retry }));
    expect(poll.started[1].taskId).toBe("task-1");

    act(() => poll.started[1].fail(forgotten()));
    await waitFor(() => expect(poll.started).toHaveLength(3));
    expect(poll.started[2].taskId).toBe("task-2");
    poll.status({ taskStatus: "COMPLETED" });
    await waitFor(() => expect(replace).toHaveBeenCalledWith("/tesmor/detail?id=t2"), { timeout: 3000 });
  });

  it("a forgotten task of a meeting the server has already processed: no new task, the detail page", async () => {
    const poll = polls();
    vi.mocked(processedByServer).mockResolvedValue(true);
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify({ ...upload, taskId: "task-0" }));
    fakeHost();
    renderPage();
    await waitFor(() => expect(poll.started).toHaveLength(1));
    act(() => poll.started[0].fail(forgotten()));
    await waitFor(() => expect(replace).toHaveBeenCalledWith("/tesmor/detail?id=t2"), { timeout: 3000 });
    expect(processedByServer).toHaveBeenCalledWith("t2", auth.user);
    expect(startTesmorsTask).not.toHaveBeenCalled();
    expect(screen.getByText(TEXTS.complete)).toBeInTheDocument();
    expect(storedMeeting()).toBeNull();
  });

  it("a replacement the server forgets too is not replaced again: the error offers Retry", async () => {
    const poll = polls();
    vi.mocked(startTesmorsTask)
      .mockResolvedValueOnce({ handle: { id: "task-1" } })
      .mockResolvedValueOnce({ handle: { id: "task-2" } })
      .mockResolvedValueOnce({ handle: { id: "task-3" } });
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    fakeHost();
    renderPage();
    await waitFor(() => expect(poll.started).toHaveLength(1));
    act(() => poll.started[0].fail(forgotten()));
    await waitFor(() => expect(poll.started).toHaveLength(2));
    act(() => poll.started[1].fail(forgotten()));
    expect(await screen.findByRole("alert")).toHaveTextContent(TEXTS.taskLost);
    expect(startTesmorsTask).toHaveBeenCalledTimes(2);
    expect(storedMeeting()).not.toHaveProperty("taskId");

    await userEvent.click(screen.getByRole("button", { name: TEXTS.retry }));
    await waitFor(() => expect(poll.started.map((p) => p.taskId)).toEqual(["task-1", "task-2", "task-3"]));
  });
});

/** A promise the test settles. */
function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const storedRecording = () => storedMeeting()!;
const waitingShown = () => screen.queryByText(TEXTS.waitingForNetwork) !== null;

describe("ProcessingAudioPage, one track", () => {
  it.each([
    ["only the microphone's", recording({ sysFilePath: null }), MIC],
    ["only the system sound's", recording({ micFilePath: null }), SYS],
  ])("a meeting with %s track is converted from it without a merge", async (_name, data, track) => {
    const poll = polls();
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(data));
    const stub = fakeHost();
    renderPage();
    await waitFor(() => expect(poll.started).toHaveLength(1), { timeout: 3000 });
    expect(calls(stub, "merge_audio_files")).toEqual([]);
    expect(calls(stub, "convert_to_m4a")).toEqual([{ wavPath: track, outputFilename: "t1.m4a" }]);
    expect(storedRecording().mergedAudioPath).toBe(track);
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("ProcessingAudioPage, a meeting without audio", () => {
  const noAudio = () => {
    throw NO_AUDIO_MERGE_ERROR;
  };

  it("neither track holds audio: said in plain words, no Retry, kept as stopped for good; Cancel drops it", async () => {
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(recording()));
    const stub = fakeHost({ merge_audio_files: noAudio });
    renderPage();

    expect(await screen.findByRole("alert")).toHaveTextContent(TEXTS.noAudio);
    expect(stepStates()[0]).toBe(`${STEP_LABELS[0]}:failed`);
    expect(screen.queryByRole("button", { name: TEXTS.retry })).toBeNull();
    await waitFor(() =>
      expect(markTesmorFailed).toHaveBeenCalledWith("t1", "TRANSCODING_FAILED", TEXTS.noAudio, auth.user),
    );
    expect(storedMeeting()).toMatchObject({ tesmorId: "t1", failure: TEXTS.noAudio, failureFinal: true });
    expect(localStorage.getItem(PROCESSING_IN_PROGRESS_KEY)).toBe("false");
    expect(calls(stub, "convert_to_m4a")).toEqual([]);

    await cancelMeeting();
    await waitFor(() => expect(replace).toHaveBeenCalledWith("/"));
    expect(deleteTesmorDocuments).toHaveBeenCalledWith("t1", auth.user);
    expect(storedMeeting()).toBeNull();
  });

  it("any other merge failure still offers Retry and is not kept as final", async () => {
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(recording()));
    fakeHost({
      merge_audio_files: () => {
        throw "Failed to write sample: No space left on device";
      },
    });
    renderPage();
    expect(await screen.findByRole("alert")).toHaveTextContent("Failed to write sample: No space left on device");
    expect(screen.getByRole("button", { name: TEXTS.retry })).toBeInTheDocument();
    expect(storedMeeting()).not.toHaveProperty("failureFinal");
  });
});

describe("ProcessingAudioPage, the task kept with the record", () => {
  it("the started task's id is stored with the recording; FAILED drops it again", async () => {
    const poll = polls();
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(recording()));
    fakeHost();
    renderPage();
    await waitFor(() => expect(poll.started).toHaveLength(1), { timeout: 3000 });
    expect(storedRecording().taskId).toBe("task-1");
    poll.status({ taskStatus: "FAILED", error: { message: "No speech" } });
    expect(storedRecording()).not.toHaveProperty("taskId");
  });

  it.each([
    ["a recording", RECORDING_DATA_KEY, { ...recording(), mergedAudioPath: MERGED, taskId: "task-9" }, "t1"],
    ["an upload", UPLOAD_DATA_KEY, { ...upload, taskId: "task-9" }, "t2"],
  ])("%s whose task was started before the page loaded follows that task", async (_name, key, stored, tesmorId) => {
    const poll = polls();
    localStorage.setItem(key, JSON.stringify(stored));
    const stub = fakeHost();
    renderPage();
    await waitFor(() => expect(poll.started.map((p) => p.taskId)).toEqual(["task-9"]));
    expect(stepStates()[1]).toBe(`${STEP_LABELS[1]}:active`);
    expect(calls(stub, "merge_audio_files")).toEqual([]);
    expect(uploadBytes).not.toHaveBeenCalled();
    expect(startTesmorsTask).not.toHaveBeenCalled();
    poll.status({ taskStatus: "COMPLETED" });
    await waitFor(() => expect(replace).toHaveBeenCalledWith(`/tesmor/detail?id=${tesmorId}`), { timeout: 3000 });
  });

  it("an upload's task id is stored with the upload", async () => {
    const poll = polls();
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    fakeHost();
    renderPage();
    await waitFor(() => expect(poll.started).toHaveLength(1));
    expect(storedMeeting()!).toMatchObject({ tesmorId: upload.tesmorId, taskId: "task-1", source: "upload" });
  });
});

describe("ProcessingAudioPage, leaving while a write is under way", () => {
  async function exit() {
    await userEvent.click(screen.getByRole("button", { name: TEXTS.exitLabel }));
    await userEvent.click(screen.getByRole("button", { name: TEXTS.exitConfirm }));
    await waitFor(() => expect(replace).toHaveBeenCalledWith("/"));
  }

  it("Exit during the notes' save: nothing of the run is written after the deletion", async () => {
    const notes = deferred();
    vi.mocked(saveUserNotes).mockReturnValue(notes.promise);
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    fakeHost();
    renderPage();
    await waitFor(() => expect(saveUserNotes).toHaveBeenCalled());
    await exit();
    expect(deleteTesmorDocuments).toHaveBeenCalledWith("t2", auth.user);
    await act(async () => notes.resolve());
    expect(mergeTesmorName).not.toHaveBeenCalled();
    expect(uploadBytes).not.toHaveBeenCalled();
    expect(startTesmorsTask).not.toHaveBeenCalled();
  });

  it("Exit while an unfinished recording's document is marked: the removed record stays removed", async () => {
    const marked = deferred();
    vi.mocked(markTesmorRecorded).mockReturnValue(marked.promise);
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify({ ...recording(), inProgress: true }));
    const stub = fakeHost();
    renderPage();
    await waitFor(() => expect(markTesmorRecorded).toHaveBeenCalled());
    await exit();
    await act(async () => marked.resolve());
    expect(storedMeeting()).toBeNull();
    expect(calls(stub, "merge_audio_files")).toEqual([]);
  });

  it("Exit while waiting for the store: the wait ends with the run", async () => {
    const stored = deferred();
    vi.mocked(tesmorStored).mockReturnValue(stored.promise);
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    fakeHost();
    renderPage();
    await waitFor(() => expect(tesmorStored).toHaveBeenCalled());
    const signal = vi.mocked(tesmorStored).mock.calls[0][2]?.signal;
    expect(signal?.aborted).toBe(false);
    await exit();
    expect(signal?.aborted).toBe(true);
    await act(async () => stored.resolve());
    expect(startTesmorsTask).not.toHaveBeenCalled();
  });
});

describe("ProcessingAudioPage, waiting for the network", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"] });
    vi.setSystemTime(TODAY);
  });
  const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

  it("the server task starts only once the tesmor's writes are stored; the wait shows while it takes long", async () => {
    const poll = polls();
    const stored = deferred();
    vi.mocked(tesmorStored).mockReturnValue(stored.promise);
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    fakeHost();
    renderPage();
    await advance(100);
    expect(tesmorStored).toHaveBeenCalledWith("t2", auth.user, { signal: expect.any(AbortSignal) });
    expect(uploadBytes).toHaveBeenCalledTimes(1);
    expect(waitingShown()).toBe(false);
    await advance(WAIT_SHOWN_AFTER_MS);
    expect(waitingShown()).toBe(true);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(startTesmorsTask).not.toHaveBeenCalled();
    // The exit stays offered while waiting.
    expect(screen.getByRole("button", { name: TEXTS.exitLabel })).toBeInTheDocument();

    await act(async () => stored.resolve());
    expect(waitingShown()).toBe(false);
    expect(startTesmorsTask).toHaveBeenCalledTimes(1);
    expect(poll.started).toHaveLength(1);
  });

  it("a write the store refused for good is an error with Retry", async () => {
    vi.mocked(tesmorStored).mockRejectedValue(new Error("Missing or insufficient permissions."));
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    fakeHost();
    renderPage();
    await advance(100);
    expect(screen.getByRole("alert")).toHaveTextContent("Missing or insufficient permissions.");
    expect(screen.getByRole("button", { name: TEXTS.retry })).toBeInTheDocument();
    expect(startTesmorsTask).not.toHaveBeenCalled();
  });

  it.each([
    [
      "Storage gave up retrying",
      Object.assign(new Error("Max retry time exceeded"), { code: "storage/retry-limit-exceeded" }),
    ],
    ["the request got no answer", new TypeError("Load failed")],
    [
      "the sign-in's expired token could not be refreshed",
      Object.assign(new Error("Firebase: Error (auth/network-request-failed)."), {
        code: "auth/network-request-failed",
      }),
    ],
  ])("an upload the network failed (%s) is waited out and tried again", async (_name, failure) => {
    const poll = polls();
    uploadBytes.mockRejectedValueOnce(failure);
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    const stub = fakeHost();
    renderPage();
    await advance(100);
    expect(waitingShown()).toBe(true);
    expect(screen.queryByRole("alert")).toBeNull();
    await advance(NETWORK_RETRY_MS);
    expect(uploadBytes).toHaveBeenCalledTimes(2);
    // Converted once; only the upload is tried again.
    expect(calls(stub, "convert_to_m4a")).toHaveLength(1);
    expect(waitingShown()).toBe(false);
    expect(poll.started).toHaveLength(1);
  });

  it("a first conversion whose FFmpeg download the network failed is waited out and tried again", async () => {
    const poll = polls();
    let conversions = 0;
    const stub = fakeHost({
      convert_to_m4a: ({ wavPath, outputFilename }) => {
        conversions += 1;
        if (conversions === 1) throw "Failed to convert WAV to M4A: Failed to download FFmpeg";
        return `${String(wavPath).slice(0, String(wavPath).lastIndexOf("/"))}/${outputFilename}`;
      },
    });
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    renderPage();
    await advance(100);
    expect(waitingShown()).toBe(true);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(uploadBytes).not.toHaveBeenCalled();
    await advance(NETWORK_RETRY_MS);
    expect(calls(stub, "convert_to_m4a")).toHaveLength(2);
    expect(uploadBytes).toHaveBeenCalledTimes(1);
    expect(waitingShown()).toBe(false);
    expect(poll.started).toHaveLength(1);
  });

  it("a long conversion is no wait for the network", async () => {
    const converted = deferred<string>();
    fakeHost({ convert_to_m4a: () => converted.promise });
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    polls();
    renderPage();
    await advance(WAIT_SHOWN_AFTER_MS * 3);
    expect(waitingShown()).toBe(false);
    await act(async () => converted.resolve("/home/u/Music/t2.m4a"));
    expect(uploadBytes).toHaveBeenCalledTimes(1);
  });

  it("a conversion FFmpeg itself failed is an error with Retry, not tried again by itself", async () => {
    const failed = "Failed to convert WAV to M4A: FFmpeg conversion failed: bad input";
    const stub = fakeHost({
      convert_to_m4a: () => {
        throw failed;
      },
    });
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    renderPage();
    await advance(100);
    expect(screen.getByRole("alert")).toHaveTextContent(failed);
    await advance(NETWORK_RETRY_MS * 2);
    expect(calls(stub, "convert_to_m4a")).toHaveLength(1);
    expect(waitingShown()).toBe(false);
  });

  it("an upload the store refused is an error with Retry, as before", async () => {
    uploadBytes.mockRejectedValueOnce(
      Object.assign(new Error("User does not have permission"), { code: "storage/unauthorized" }),
    );
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    fakeHost();
    renderPage();
    await advance(100);
    expect(screen.getByRole("alert")).toHaveTextContent("User does not have permission");
    await advance(NETWORK_RETRY_MS * 2);
    expect(uploadBytes).toHaveBeenCalledTimes(1);
    expect(waitingShown()).toBe(false);
  });

  it("a slow upload shows the wait while it is under way", async () => {
    const uploaded = deferred<{ metadata: { size: number } }>();
    uploadBytes.mockReturnValueOnce(uploaded.promise);
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    polls();
    fakeHost();
    renderPage();
    await advance(WAIT_SHOWN_AFTER_MS - 100);
    expect(waitingShown()).toBe(false);
    await advance(200);
    expect(waitingShown()).toBe(true);
    await act(async () => uploaded.resolve({ metadata: { size: 3 } }));
    expect(waitingShown()).toBe(false);
    expect(startTesmorsTask).toHaveBeenCalledTimes(1);
  });

  it("a task start the network failed is tried again; a refused one is an error", async () => {
    const poll = polls();
    vi.mocked(startTesmorsTask)
      .mockRejectedValueOnce(new ServerUnreachableError("The server cannot be reached: Load failed"))
      .mockResolvedValueOnce({ handle: { id: "task-1" } });
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    fakeHost();
    renderPage();
    await advance(100);
    expect(waitingShown()).toBe(true);
    expect(screen.queryByRole("alert")).toBeNull();
    await advance(NETWORK_RETRY_MS);
    expect(startTesmorsTask).toHaveBeenCalledTimes(2);
    expect(poll.started).toHaveLength(1);
    expect(waitingShown()).toBe(false);
  });

  it("a start whose answer was lost is not sent again by itself; the page finishes once the server says processed", async () => {
    const poll = polls();
    vi.mocked(startTesmorsTask).mockRejectedValueOnce(new TaskStartUnconfirmedError());
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    fakeHost();
    renderPage();
    await advance(100);
    expect(screen.getByRole("alert")).toHaveTextContent(TEXTS.startAnswerLost);
    expect(screen.getByRole("button", { name: TEXTS.retry })).toBeInTheDocument();
    await advance(NETWORK_RETRY_MS * 3);
    expect(startTesmorsTask).toHaveBeenCalledTimes(1);
    expect(poll.started).toHaveLength(0);
    expect(waitingShown()).toBe(false);

    // The server took it: once it has written the meeting's result, the page goes on.
    vi.mocked(processedByServer).mockResolvedValue(true);
    await advance(LOST_START_CHECK_MS);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText(TEXTS.complete)).toBeInTheDocument();
    await advance(1000);
    expect(replace).toHaveBeenCalledWith("/tesmor/detail?id=t2");
    expect(startTesmorsTask).toHaveBeenCalledTimes(1);
    expect(storedMeeting()).toBeNull();
  });

  it("Retry after a lost start starts the task anew, and stops looking at the tesmor", async () => {
    const poll = polls();
    vi.mocked(startTesmorsTask)
      .mockRejectedValueOnce(new TaskStartUnconfirmedError())
      .mockResolvedValueOnce({ handle: { id: "task-2" } });
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    fakeHost();
    renderPage();
    await advance(100);
    expect(screen.getByRole("alert")).toHaveTextContent(TEXTS.startAnswerLost);
    await act(async () => screen.getByRole("button", { name: TEXTS.retry }).click());
    await advance(100);
    expect(startTesmorsTask).toHaveBeenCalledTimes(2);
    expect(poll.started.map((p) => p.taskId)).toEqual(["task-2"]);
    const looks = vi.mocked(processedByServer).mock.calls.length;
    await advance(LOST_START_CHECK_MS * 3);
    // Each start looks once before it is sent; the lost one's looking ended with its run.
    expect(vi.mocked(processedByServer).mock.calls.length).toBe(looks);
  });

  it("a meeting opened after its start was lost behind the page: no new start until Retry; the page watches the server", async () => {
    const poll = polls();
    keepMeeting({ ...recordFromUpload(upload), tesmorId: "t2", startSent: true });
    fakeHost();
    renderPage();
    await advance(100);
    expect(screen.getByRole("alert")).toHaveTextContent(TEXTS.startAnswerLost);
    await advance(LOST_START_CHECK_MS * 2);
    expect(startTesmorsTask).not.toHaveBeenCalled();
    expect(vi.mocked(processedByServer).mock.calls.length).toBeGreaterThan(1);

    // Retry is the user's own: it starts anew, and a page load after it no longer finds the mark.
    await act(async () => screen.getByRole("button", { name: TEXTS.retry }).click());
    await advance(100);
    expect(startTesmorsTask).toHaveBeenCalledTimes(1);
    expect(poll.started.map((p) => p.taskId)).toEqual(["task-1"]);
    expect(storedMeetings().t2).toMatchObject({ taskId: "task-1" });
    expect(storedMeetings().t2.startSent).toBeUndefined();
  });

  it("status requests that get no answer are waited out however many, and an answer ends the wait", async () => {
    const poll = polls();
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    fakeHost();
    renderPage();
    await advance(100);
    expect(poll.started).toHaveLength(1);
    act(() => {
      for (let i = 0; i < STATUS_FAILURE_LIMIT * 3; i++) {
        poll.started[0].fail(new ServerUnreachableError("No answer from the server within 10 s"));
      }
    });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(waitingShown()).toBe(true);
    poll.status({ taskStatus: "PROCESSING" });
    expect(waitingShown()).toBe(false);
    poll.status({ taskStatus: "COMPLETED" });
    expect(screen.getByText(TEXTS.complete)).toBeInTheDocument();
  });
});
