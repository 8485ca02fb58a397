import { afterEach, describe, expect, it, vi } from "vitest";
import { installPageApiStub } from "@/shared/appshell/testing/pageApiStub";
import type { RecordingData } from "@/shared/storage/keys";
import { clearStoredMeetings, keepMeeting, storedMeetings } from "@/shared/storage/testing/storedMeetings";
import { RUNNER_IDLE_MS, startKeptMeetingsRunner } from "./keptMeetingsRunner";
import { TEXTS } from "./processing";
import type { ProcessingRun } from "./processingRun";

const runs = vi.hoisted(() => [] as RecordingData[]);
// Meetings whose run stops for good, as one without audio does.
const final = vi.hoisted(() => new Set<string>());
vi.mock("./meetingRun", async (actual) => ({
  ...(await actual<typeof import("./meetingRun")>()),
  // Each run stays under way: the test only looks at which meeting was taken.
  runMeeting: vi.fn(async (run: ProcessingRun, _branch: unknown, record: RecordingData) => {
    runs.push(record);
    if (final.has(record.tesmorId ?? "")) run.showError(TEXTS.noAudio, true);
  }),
}));

const user = { uid: "u1" } as Parameters<typeof startKeptMeetingsRunner>[0];
const tracks = { micFilePath: "/d/m.wav", sysFilePath: "/d/s.wav", title: "T" };

afterEach(() => {
  clearStoredMeetings();
  runs.length = 0;
  final.clear();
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
    final.add("silent");
    keepMeeting({ ...tracks, tesmorId: "silent", owner: "u1", finishedAt: 1 });

    const stop = startKeptMeetingsRunner(user);
    await vi.advanceTimersByTimeAsync(5 * RUNNER_IDLE_MS);
    expect(runs.map((record) => record.tesmorId)).toEqual(["silent"]);
    expect(storedMeetings().silent).toMatchObject({ failure: TEXTS.noAudio, failureFinal: true });
    stop();
  });
});
