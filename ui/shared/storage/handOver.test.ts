import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  adoptLegacyRecords,
  claimUnnamedRecords,
  legacyRecordFor,
  listKeptMeetings,
  readUnprocessedRecording,
  removeKeptMeeting,
  storeRecordingData,
  storeUploadData,
  updateKeptMeeting,
} from "./handOver";
import { RECORDING_DATA_KEY, UPLOAD_DATA_KEY, meetingRecordKey, type RecordingData } from "./keys";
import { storedMeetings } from "./testing/storedMeetings";

const meeting = (fields: Partial<RecordingData> = {}): RecordingData => ({
  title: "Sync",
  notes: "",
  micFilePath: "/d/mic.wav",
  sysFilePath: "/d/sys.wav",
  recordingDate: "January 31, 2025",
  recordingDuration: "01:00",
  tesmorId: "t1",
  ...fields,
});

beforeEach(() => localStorage.clear());

describe("kept meetings", () => {
  it("keeps one record per meeting, each naming its owner, listed in the order they were finished", () => {
    storeRecordingData(meeting({ tesmorId: "b", owner: "u1", finishedAt: 20 }), "test");
    storeRecordingData(meeting({ tesmorId: "a", owner: "u1", finishedAt: 10 }), "test");
    storeRecordingData(meeting({ tesmorId: "c", owner: "u2", finishedAt: 5 }), "test");
    expect(listKeptMeetings("u1").map((r) => r.tesmorId)).toEqual(["a", "b"]);
    expect(listKeptMeetings("u2").map((r) => r.tesmorId)).toEqual(["c"]);
    expect(listKeptMeetings("u3")).toEqual([]);
    expect(localStorage.getItem(RECORDING_DATA_KEY)).toBeNull();
  });

  it("a later write of a meeting keeps its owner and the moment it was finished", () => {
    storeRecordingData(meeting({ owner: "u1", inProgress: true }), "live");
    expect(storedMeetings().t1.finishedAt).toBeUndefined();
    storeRecordingData(meeting(), "finished");
    const finishedAt = storedMeetings().t1.finishedAt;
    expect(storedMeetings().t1).toMatchObject({ owner: "u1" });
    expect(typeof finishedAt).toBe("number");
    updateKeptMeeting(meeting({ mergedAudioPath: "/d/merged.wav" }), "merged");
    expect(storedMeetings().t1).toMatchObject({ owner: "u1", finishedAt, mergedAudioPath: "/d/merged.wav" });
  });

  it("processing writes a meeting back only while it is kept: a processed or dropped one stays gone", () => {
    storeRecordingData(meeting({ owner: "u1" }), "finished");
    removeKeptMeeting("t1");
    expect(updateKeptMeeting(meeting({ taskId: "task-1" }), "task")).toBe(false);
    expect(storedMeetings()).toEqual({});
  });

  it("an upload is kept as the record it is processed as", () => {
    storeUploadData(
      { title: "", filePath: "/f/a.m4a", recordingDate: "May 1, 2025", fileName: "a.m4a", tesmorId: "up", owner: "u1" },
      "chosen",
    );
    expect(listKeptMeetings("u1")).toEqual([
      expect.objectContaining({
        tesmorId: "up",
        micFilePath: "/f/a.m4a",
        mergedAudioPath: "/f/a.m4a",
        source: "upload",
        owner: "u1",
      }),
    ]);
    expect(localStorage.getItem(UPLOAD_DATA_KEY)).toBeNull();
  });

  it("the live record of a meeting left while recording is the owner's alone", () => {
    storeRecordingData(meeting({ tesmorId: "done", owner: "u1" }), "finished");
    expect(readUnprocessedRecording("u1")).toBeNull();
    storeRecordingData(meeting({ tesmorId: "live", owner: "u1", inProgress: true }), "live");
    expect(readUnprocessedRecording("u1")?.tesmorId).toBe("live");
    expect(readUnprocessedRecording("u2")).toBeNull();
  });
});

describe("records of the one-at-a-time form", () => {
  beforeEach(() => void vi.spyOn(console, "error").mockImplementation(() => {}));
  const anUpload = { title: "", filePath: "/f/a.m4a", recordingDate: "May 1, 2025", fileName: "a.m4a" };
  const forms = [
    ["a finished recording", RECORDING_DATA_KEY, meeting({ tesmorId: "r1" }), "r1", undefined],
    ["a recording cut short", RECORDING_DATA_KEY, meeting({ tesmorId: "r2", inProgress: true }), "r2", undefined],
    ["an upload", UPLOAD_DATA_KEY, { ...anUpload, tesmorId: "up1" }, "up1", "upload"],
  ] as const;

  it.each(forms)("%s naming its owner becomes theirs, whoever reads it", (_name, key, stored, tesmorId, source) => {
    localStorage.setItem(key, JSON.stringify({ ...stored, owner: "u1" }));
    adoptLegacyRecords();
    expect(localStorage.getItem(key)).toBeNull();
    expect(listKeptMeetings("u2")).toEqual([]);
    expect(listKeptMeetings("u1")).toEqual([
      expect.objectContaining({ tesmorId, owner: "u1", ...(source ? { source } : {}) }),
    ]);
  });

  it.each(forms)(
    "%s naming nobody is the user's whose account holds its tesmor, and nobody else's",
    async (_name, key, stored, tesmorId) => {
      localStorage.setItem(key, JSON.stringify(stored));
      adoptLegacyRecords();
      // Another account (or a store that cannot say) leaves it where it is, for nobody.
      await claimUnnamedRecords("u2", async () => false);
      await claimUnnamedRecords("u2", () => Promise.reject(new Error("offline")));
      expect(localStorage.getItem(key)).not.toBeNull();
      expect(legacyRecordFor(JSON.parse(localStorage.getItem(key)!), "u2")).toBe(false);
      expect(readUnprocessedRecording("u2")).toBeNull();

      const asked: string[] = [];
      await claimUnnamedRecords("u1", async (id) => (asked.push(id), id === tesmorId));
      expect(asked).toEqual([tesmorId]);
      expect(localStorage.getItem(key)).toBeNull();
      expect(listKeptMeetings("u1")).toEqual([expect.objectContaining({ tesmorId, owner: "u1" })]);
      expect(listKeptMeetings("u2")).toEqual([]);
    },
  );

  it("a kept record naming nobody likewise", async () => {
    localStorage.setItem(meetingRecordKey("k1"), JSON.stringify(meeting({ tesmorId: "k1", finishedAt: 5 })));
    await claimUnnamedRecords("u2", async () => false);
    expect(listKeptMeetings("u2")).toEqual([]);
    await claimUnnamedRecords("u1", async (id) => id === "k1");
    expect(listKeptMeetings("u1")).toEqual([expect.objectContaining({ tesmorId: "k1", owner: "u1", finishedAt: 5 })]);
  });

  it.each([
    [
      "with no tesmor (a failed start)",
      JSON.stringify(meeting({ tesmorId: null, micFilePath: null, sysFilePath: null })),
    ],
    ["that is no record", "{not json"],
  ])("one %s stays where it is, for the processing page to tell", async (_name, stored) => {
    localStorage.setItem(RECORDING_DATA_KEY, stored);
    adoptLegacyRecords();
    await claimUnnamedRecords("u1", async () => true);
    expect(localStorage.getItem(RECORDING_DATA_KEY)).toBe(stored);
    expect(storedMeetings()).toEqual({});
  });
});
