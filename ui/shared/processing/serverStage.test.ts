import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { browserLocation } from "@/shared/lib/location";
import { pollTaskStatus, startTesmorsTask, TaskStartUnconfirmedError } from "@/shared/services/ServerApi";
import { mergeTesmorName, processedByServer, saveUserNotes, tesmorStored } from "@/shared/services/tesmorStore";
import { prepareAudio, uploadAudio } from "@/shared/services/audioUploader";
import { readKeptMeeting, storeRecordingData } from "@/shared/storage/handOver";
import type { RecordingData } from "@/shared/storage/keys";
import { storedMeetings } from "@/shared/storage/testing/storedMeetings";
import { runMeeting } from "./meetingRun";
import { TEXTS } from "./processing";
import type { ProcessingRun } from "./processingRun";
import { LOST_START_CHECK_MS } from "./serverStage";

vi.mock("@/shared/services/tesmorStore", () => ({
  TesmorErrorType: {},
  saveUserNotes: vi.fn(),
  mergeTesmorName: vi.fn(),
  markTesmorFailed: vi.fn(),
  markTesmorRecorded: vi.fn(),
  tesmorStored: vi.fn(),
  processedByServer: vi.fn(),
}));
vi.mock("@/shared/services/audioUploader", () => ({
  checkFfmpegAvailable: vi.fn(async () => true),
  prepareAudio: vi.fn(),
  uploadAudio: vi.fn(),
  isUploadUnreachable: () => false,
}));
vi.mock("@/shared/services/ServerApi", async (importOriginal) => {
  const original = await importOriginal<typeof import("@/shared/services/ServerApi")>();
  return {
    ServerUnreachableError: original.ServerUnreachableError,
    TaskStartUnconfirmedError: original.TaskStartUnconfirmedError,
    TaskUnknownError: original.TaskUnknownError,
    startTesmorsTask: vi.fn(),
    pollTaskStatus: vi.fn(),
  };
});

const user = { uid: "u1" } as NonNullable<ReturnType<ProcessingRun["user"]>>;

const upload = (fields: Partial<RecordingData> = {}): RecordingData => ({
  title: "",
  notes: "",
  micFilePath: "/m/talk.wav",
  sysFilePath: null,
  recordingDate: "January 31, 2025",
  recordingDuration: "N/A",
  tesmorId: "t1",
  mergedAudioPath: "/m/talk.wav",
  owner: "u1",
  source: "upload",
  ...fields,
});

/** A run as the background runner and the page make one: the record is held and kept alike. */
function fakeRun() {
  let live = true;
  let held: RecordingData | null = null;
  let taskId: string | null = null;
  const shown: Array<string | null> = [];
  const completed = vi.fn();
  const keep = (next: RecordingData) => {
    held = next;
    return storeRecordingData(next, "test");
  };
  const record = () => held ?? readKeptMeeting("t1")!;
  const run: ProcessingRun = {
    alive: () => live,
    signal: new AbortController().signal,
    user: () => user,
    step: () => 1,
    setStep: () => {},
    showError: (text) => live && shown.push(text),
    wait: () => {},
    holdRecord: (data) => (held = data),
    complete: completed,
    later: (action, ms) => void setTimeout(() => live && action(), ms),
    keepPoll: () => {},
    task: () => taskId,
    setTask: (id) => {
      taskId = id;
      const next = { ...record() };
      delete next.startSent;
      if (id) next.taskId = id;
      else delete next.taskId;
      return keep(next);
    },
    markStartSent: () => keep({ ...record(), startSent: true }),
    random: () => 0,
  };
  return { run, shown, completed, end: () => (live = false) };
}

let replace: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  replace = vi.spyOn(browserLocation, "replace").mockImplementation(() => {});
  vi.mocked(saveUserNotes).mockReset().mockResolvedValue();
  vi.mocked(mergeTesmorName).mockReset().mockResolvedValue();
  vi.mocked(tesmorStored).mockReset().mockResolvedValue();
  vi.mocked(processedByServer).mockReset().mockResolvedValue(false);
  vi.mocked(prepareAudio)
    .mockReset()
    .mockResolvedValue(new Uint8Array([1]));
  vi.mocked(uploadAudio).mockReset().mockResolvedValue("url");
  vi.mocked(pollTaskStatus)
    .mockReset()
    .mockResolvedValue(() => {});
  // As the client does: the request goes once what is to be done before it has been done.
  vi.mocked(startTesmorsTask)
    .mockReset()
    .mockImplementation(async (_auth, _body, beforeSend) => {
      beforeSend?.();
      return { handle: { id: "task-1" } };
    });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);

describe("the server task's start, kept with the meeting", () => {
  it("the meeting is marked before the start goes; the answer's task id takes the mark's place", async () => {
    storeRecordingData(upload(), "test");
    let atSend: RecordingData | null = null;
    vi.mocked(startTesmorsTask).mockImplementation(async (_auth, _body, beforeSend) => {
      beforeSend?.();
      atSend = readKeptMeeting("t1");
      return { handle: { id: "task-1" } };
    });
    const { run } = fakeRun();
    await runMeeting(run, "upload", upload());
    expect(atSend).toMatchObject({ startSent: true });
    expect(atSend!.taskId).toBeUndefined();
    expect(storedMeetings().t1).toMatchObject({ taskId: "task-1" });
    expect(storedMeetings().t1.startSent).toBeUndefined();
  });

  it("a run that ended while its start was on its way: the next run sends none, and finishes once the server processed it", async () => {
    storeRecordingData(upload(), "test");
    const first = fakeRun();
    vi.mocked(startTesmorsTask).mockImplementationOnce(async (_auth, _body, beforeSend) => {
      beforeSend?.();
      // The page is loaded anew before the answer comes: this run is gone.
      first.end();
      return new Promise(() => {});
    });
    void runMeeting(first.run, "upload", upload());
    await advance(100);
    expect(startTesmorsTask).toHaveBeenCalledTimes(1);

    const next = fakeRun();
    await runMeeting(next.run, "upload", readKeptMeeting("t1")!);
    await advance(LOST_START_CHECK_MS * 3);
    expect(startTesmorsTask).toHaveBeenCalledTimes(1);
    expect(next.shown).toEqual([TEXTS.startAnswerLost]);

    vi.mocked(processedByServer).mockResolvedValue(true);
    await advance(LOST_START_CHECK_MS);
    expect(next.completed).toHaveBeenCalled();
    expect(startTesmorsTask).toHaveBeenCalledTimes(1);
    expect(storedMeetings()).toEqual({});
  });

  it.each([
    ["refused with an answer", new Error("API request failed with status 500"), "API request failed with status 500"],
  ])("a start %s leaves no mark: the server took nothing", async (_case, failure, text) => {
    storeRecordingData(upload(), "test");
    vi.mocked(startTesmorsTask).mockImplementationOnce(async (_auth, _body, beforeSend) => {
      beforeSend?.();
      throw failure;
    });
    const { run, shown } = fakeRun();
    await runMeeting(run, "upload", upload());
    expect(shown).toEqual([text]);
    expect(storedMeetings().t1.startSent).toBeUndefined();
  });

  it("a lost answer leaves the mark, so no later run starts a second task", async () => {
    storeRecordingData(upload(), "test");
    vi.mocked(startTesmorsTask).mockImplementationOnce(async (_auth, _body, beforeSend) => {
      beforeSend?.();
      throw new TaskStartUnconfirmedError();
    });
    const { run, shown } = fakeRun();
    await runMeeting(run, "upload", upload());
    expect(shown).toEqual([TEXTS.startAnswerLost]);
    expect(storedMeetings().t1).toMatchObject({ startSent: true });
  });

  it("a meeting whose record cannot take the mark (storage full) is not started, and the user is told", async () => {
    storeRecordingData(upload(), "test");
    const { run, shown } = fakeRun();
    let sent = false;
    vi.mocked(startTesmorsTask).mockImplementationOnce(async (_auth, _body, beforeSend) => {
      beforeSend?.();
      sent = true;
      return { handle: { id: "task-1" } };
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    });
    await runMeeting(run, "upload", upload());
    expect(shown).toEqual([TEXTS.recordNotKept]);
    // The client stops before the request.
    expect(sent).toBe(false);
  });
});

describe("a meeting the server processed meanwhile", () => {
  it("a run started again writes neither notes nor name, uploads nothing, and finishes", async () => {
    storeRecordingData(upload({ notes: "old notes" }), "test");
    vi.mocked(processedByServer).mockResolvedValue(true);
    const { run, completed } = fakeRun();
    await runMeeting(run, "upload", upload({ notes: "old notes" }));
    await advance(1000);
    expect(saveUserNotes).not.toHaveBeenCalled();
    expect(mergeTesmorName).not.toHaveBeenCalled();
    expect(uploadAudio).not.toHaveBeenCalled();
    expect(startTesmorsTask).not.toHaveBeenCalled();
    expect(completed).toHaveBeenCalled();
    expect(replace).toHaveBeenCalledWith("/tesmor/detail?id=t1");
    expect(storedMeetings()).toEqual({});
  });

  it("one not processed has its notes and name written before the upload", async () => {
    storeRecordingData(upload({ notes: "typed" }), "test");
    const { run } = fakeRun();
    await runMeeting(run, "upload", upload({ notes: "typed" }));
    expect(saveUserNotes).toHaveBeenCalledWith("t1", "typed", user);
    expect(startTesmorsTask).toHaveBeenCalledTimes(1);
  });
});
