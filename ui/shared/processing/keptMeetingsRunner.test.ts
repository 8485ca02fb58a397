import { afterEach, describe, expect, it, vi } from "vitest";
import { installPageApiStub } from "@/shared/appshell/testing/pageApiStub";
import type { RecordingData } from "@/shared/storage/keys";
import { clearStoredMeetings, keepMeeting, storedMeetings } from "@/shared/storage/testing/storedMeetings";
import { processedByServer } from "@/shared/services/tesmorStore";
import { RUNNER_IDLE_MS, startKeptMeetingsRunner } from "./keptMeetingsRunner";
import { TEXTS } from "./processing";
import type { ProcessingRun } from "./processingRun";
import { LOST_START_CHECK_MS } from "./serverStage";

const runs = vi.hoisted(() => [] as RecordingData[]);
// What a run does once taken; by default it stays under way.
const step = vi.hoisted(() => ({ current: null as null | ((run: ProcessingRun) => void) }));
vi.mock("./meetingRun", async (actual) => ({
  ...(await actual<typeof import("./meetingRun")>()),
  runMeeting: vi.fn(async (run: ProcessingRun, _branch: unknown, record: RecordingData) => {
    runs.push(record);
    step.current?.(run);
  }),
}));
vi.mock("@/shared/services/tesmorStore", () => ({ processedByServer: vi.fn() }));

const user = { uid: "u1" } as Parameters<typeof startKeptMeetingsRunner>[0];
const tracks = { micFilePath: "/d/m.wav", sysFilePath: "/d/s.wav", title: "T" };

afterEach(() => {
  clearStoredMeetings();
  runs.length = 0;
  step.current = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the kept meetings runner", () => {
  it("takes only its user's finished meetings: one cut off while recording is left to the recovery, which shows it", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "log").mockImplementation(() => {});
    // No meeting is being recorded now.
    installPageApiStub({
      commands: { get_timer_state: () => ({ is_recording: false, elapsed_seconds: 0, title: "" }) },
    });
    keepMeeting({ ...tracks, tesmorId: "cut", owner: "u1", inProgress: true });
    keepMeeting({ ...tracks, tesmorId: "theirs", owner: "u2", finishedAt: 1 });
    keepMeeting({ ...tracks, tesmorId: "failed", owner: "u1", finishedAt: 2, failure: "Upload failed" });

    const stop = startKeptMeetingsRunner(user);
    await vi.advanceTimersByTimeAsync(3 * RUNNER_IDLE_MS);
    expect(runs).toEqual([]);

    keepMeeting({ ...tracks, tesmorId: "mine", owner: "u1", finishedAt: 3 });
    await vi.advanceTimersByTimeAsync(2 * RUNNER_IDLE_MS);
    expect(runs.map((record) => record.tesmorId)).toEqual(["mine"]);
    stop();
  });

  it("a meeting that stopped for good (no audio) is kept as such and never run again", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    installPageApiStub({
      commands: { get_timer_state: () => ({ is_recording: false, elapsed_seconds: 0, title: "" }) },
    });
    step.current = (run) => run.showError(TEXTS.noAudio, true);
    keepMeeting({ ...tracks, tesmorId: "silent", owner: "u1", finishedAt: 1 });

    const stop = startKeptMeetingsRunner(user);
    await vi.advanceTimersByTimeAsync(5 * RUNNER_IDLE_MS);
    expect(runs.map((record) => record.tesmorId)).toEqual(["silent"]);
    expect(storedMeetings().silent).toMatchObject({ failure: TEXTS.noAudio, failureFinal: true });
    stop();
  });

  it("a start whose answer was lost is watched, never started again nor stopped: the meeting goes once the server processed it", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "log").mockImplementation(() => {});
    installPageApiStub({});
    vi.mocked(processedByServer).mockReset().mockResolvedValue(false);
    // The run sends the start and hears no answer.
    step.current = (run) => {
      run.markStartSent();
      run.showError(TEXTS.startAnswerLost);
    };
    keepMeeting({ ...tracks, tesmorId: "lost", owner: "u1", finishedAt: 1 });
    const stop = startKeptMeetingsRunner(user);
    await vi.advanceTimersByTimeAsync(10 * RUNNER_IDLE_MS);
    expect(runs.map((record) => record.tesmorId)).toEqual(["lost"]);
    expect(storedMeetings().lost).toMatchObject({ startSent: true });
    // Not stopped: the home list does not say "open it to try again".
    expect(storedMeetings().lost.failure).toBeUndefined();
    expect(vi.mocked(processedByServer).mock.calls.length).toBeGreaterThan(1);

    vi.mocked(processedByServer).mockResolvedValue(true);
    await vi.advanceTimersByTimeAsync(LOST_START_CHECK_MS + RUNNER_IDLE_MS);
    expect(storedMeetings()).toEqual({});
    expect(runs).toHaveLength(1);
    stop();
  });

  it("a failure that cannot be kept with the meeting (storage full) is told, and the meeting is not taken again", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    installPageApiStub({});
    keepMeeting({ ...tracks, tesmorId: "full", owner: "u1", finishedAt: 1 });
    step.current = (run) => {
      vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
        throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      });
      run.showError("Upload failed");
    };
    const tell = vi.fn();
    const stop = startKeptMeetingsRunner(user, tell);
    await vi.advanceTimersByTimeAsync(20 * RUNNER_IDLE_MS);
    expect(runs).toHaveLength(1);
    expect(tell).toHaveBeenCalledTimes(1);
    expect(tell).toHaveBeenCalledWith(TEXTS.failureNotKept);
    stop();
  });
});
