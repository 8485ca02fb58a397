// The records screens hand to each other through local storage, written, read
// and removed here alone: the recording page keeps the meeting's record (from its
// start on, and at Finish), the upload page the chosen file's; processing writes
// them back and removes them once the meeting is processed. Each meeting has a
// record of its own, so any number can wait.
import {
  MEETING_RECORD_KEY_PREFIX,
  RECORDING_DATA_KEY,
  UPLOAD_DATA_KEY,
  meetingRecordKey,
  type RecordingData,
  type UploadData,
} from "./keys";

type Fields = Record<string, unknown>;

const isRecord = (value: unknown): value is Fields =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === "string" ? value : "");
const textOrNull = (value: unknown): string | null => (typeof value === "string" ? value : null);

/** A stored recording as the screens work on it; throws for anything that is no record. */
export function parseRecordingData(stored: string): RecordingData {
  const value: unknown = JSON.parse(stored);
  if (!isRecord(value)) throw new Error(`The stored recording is no record: ${stored.slice(0, 40)}`);
  const record: RecordingData = {
    title: text(value.title),
    notes: text(value.notes),
    micFilePath: textOrNull(value.micFilePath),
    sysFilePath: textOrNull(value.sysFilePath),
    recordingDate: text(value.recordingDate),
    recordingDuration: text(value.recordingDuration),
    tesmorId: textOrNull(value.tesmorId),
  };
  if (typeof value.mergedAudioPath === "string") record.mergedAudioPath = value.mergedAudioPath;
  if (value.inProgress === true) record.inProgress = true;
  if (typeof value.taskId === "string" && value.taskId) record.taskId = value.taskId;
  if (value.startSent === true) record.startSent = true;
  if (typeof value.owner === "string" && value.owner) record.owner = value.owner;
  if (value.source === "upload") record.source = "upload";
  if (typeof value.finishedAt === "number" && Number.isFinite(value.finishedAt)) record.finishedAt = value.finishedAt;
  if (typeof value.failure === "string" && value.failure) {
    record.failure = value.failure;
    if (value.failureFinal === true) record.failureFinal = true;
  }
  return record;
}

const hasTrack = (record: RecordingData) => !!(record.micFilePath || record.sysFilePath);

/**
 * The record of a meeting left while it was being recorded (the page reloaded, the app ended):
 * its recorders may still run. Only the owner's (`legacyRecordFor`). null when there is none
 * (nothing to lose).
 */
export function readUnprocessedRecording(owner?: string | null): RecordingData | null {
  const live = listKeptMeetings(owner).find((record) => record.inProgress && hasTrack(record));
  if (live) return live;
  let stored: string | null;
  try {
    stored = localStorage.getItem(RECORDING_DATA_KEY);
  } catch (error) {
    console.error("Failed to read the recording data:", error);
    return null;
  }
  if (!stored) return null;
  try {
    const record = parseRecordingData(stored);
    // Another user's waits for them.
    if (!legacyRecordFor(record, owner ?? null)) return null;
    return hasTrack(record) ? record : null;
  } catch {
    return null;
  }
}

/** The record an upload is processed as. */
export function recordFromUpload(upload: UploadData): RecordingData {
  const record: RecordingData = {
    title: upload.title,
    notes: "",
    micFilePath: upload.filePath,
    sysFilePath: null,
    recordingDate: upload.recordingDate,
    recordingDuration: "N/A",
    tesmorId: upload.tesmorId,
  };
  if (upload.filePath) record.mergedAudioPath = upload.filePath;
  if (upload.taskId) record.taskId = upload.taskId;
  if (upload.owner) record.owner = upload.owner;
  record.source = "upload";
  return record;
}

/** A stored upload; throws for anything that is no record. */
export function parseUploadData(stored: string): UploadData {
  const value: unknown = JSON.parse(stored);
  if (!isRecord(value)) throw new Error(`The stored upload is no record: ${stored.slice(0, 40)}`);
  const upload: UploadData = {
    title: text(value.title),
    filePath: text(value.filePath),
    recordingDate: text(value.recordingDate),
    fileName: text(value.fileName),
    tesmorId: text(value.tesmorId),
  };
  if (typeof value.taskId === "string" && value.taskId) upload.taskId = value.taskId;
  if (typeof value.owner === "string" && value.owner) upload.owner = value.owner;
  return upload;
}

/** The kept record of a meeting; null when there is none. Throws when storage or the record cannot be read. */
export function readKeptMeeting(tesmorId: string): RecordingData | null {
  const stored = localStorage.getItem(meetingRecordKey(tesmorId));
  return stored ? parseRecordingData(stored) : null;
}

/**
 * The kept meetings in the order they were finished; with an owner, only theirs. A record
 * that cannot be read is left where it is (logged), never dropped.
 */
export function listKeptMeetings(owner?: string | null): RecordingData[] {
  const records: RecordingData[] = [];
  try {
    const keys: string[] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (key?.startsWith(MEETING_RECORD_KEY_PREFIX)) keys.push(key);
    }
    for (const key of keys) {
      const stored = localStorage.getItem(key);
      if (!stored) continue;
      try {
        const record = parseRecordingData(stored);
        if (owner === undefined || record.owner === owner) records.push(record);
      } catch (error) {
        console.error(`The kept meeting ${key} cannot be read:`, error);
      }
    }
  } catch (error) {
    console.error("Failed to read the kept meetings:", error);
  }
  return records.sort((a, b) => (a.finishedAt ?? 0) - (b.finishedAt ?? 0));
}

function writeKept(record: RecordingData & { tesmorId: string }, why: string): boolean {
  try {
    localStorage.setItem(meetingRecordKey(record.tesmorId), JSON.stringify(record));
    return true;
  } catch (error) {
    console.error(`Failed to keep the meeting's record (${why}):`, error);
    return false;
  }
}

/** What a stored record already says and a new write leaves out: its owner and when it was finished. */
function withKeptFields(record: RecordingData & { tesmorId: string }): RecordingData & { tesmorId: string } {
  let earlier: RecordingData | null = null;
  try {
    earlier = readKeptMeeting(record.tesmorId);
  } catch {
    // Replaced by this write.
  }
  const next = { ...record };
  if (!next.owner && earlier?.owner) next.owner = earlier.owner;
  if (next.finishedAt === undefined && earlier?.finishedAt !== undefined) next.finishedAt = earlier.finishedAt;
  if (next.finishedAt === undefined && !next.inProgress) next.finishedAt = Date.now();
  return next;
}

/**
 * Writes back the record of a meeting being processed (its merged audio, its task), only while
 * it is still kept: a meeting processed or dropped meanwhile stays gone.
 */
export function updateKeptMeeting(record: RecordingData, why: string): boolean {
  const tesmorId = record.tesmorId;
  if (!tesmorId) return storeRecordingData(record, why);
  try {
    if (localStorage.getItem(meetingRecordKey(tesmorId)) === null) return false;
  } catch (error) {
    console.error(`Failed to read the meeting's record (${why}):`, error);
    return false;
  }
  return writeKept(withKeptFields({ ...record, tesmorId }), why);
}

/** Forgets a processed or dropped meeting; a refusing storage does not stop the caller. */
export function removeKeptMeeting(tesmorId: string): void {
  try {
    localStorage.removeItem(meetingRecordKey(tesmorId));
  } catch (error) {
    console.error(`Failed to remove the record of ${tesmorId}:`, error);
  }
}

/**
 * Whether `uid` may take a record of the one-at-a-time form as theirs: one that names them; or
 * one that names nobody and has no tesmor (a failed start, which the processing page only
 * reports). One that names nobody but has a tesmor is theirs only once `claimUnnamedRecords`
 * found its document in their account.
 */
export function legacyRecordFor(record: { owner?: string; tesmorId?: string | null }, uid: string | null): boolean {
  return record.owner ? record.owner === uid : !record.tesmorId;
}

const LEGACY: Array<[string, (stored: string) => RecordingData]> = [
  [RECORDING_DATA_KEY, parseRecordingData],
  [UPLOAD_DATA_KEY, (stored) => recordFromUpload(parseUploadData(stored))],
];

const keepable = (record: RecordingData): record is RecordingData & { tesmorId: string } =>
  !!record.tesmorId && !!(record.micFilePath || record.sysFilePath || record.mergedAudioPath);

/** Moves a record of the earlier form into one of its own, owned by `owner`. */
function moveLegacy(key: string, record: RecordingData & { tesmorId: string }, owner: string): void {
  if (readKeptMeeting(record.tesmorId) === null) {
    if (!writeKept(withKeptFields({ ...record, owner }), "adopted")) return;
    console.log("Kept an earlier build's meeting record:", record.tesmorId);
  }
  localStorage.removeItem(key);
}

/**
 * Takes the records kept one at a time into records of their own, where they name their owner.
 * Without a tesmor there is nothing to keep one under (the processing page says so); one that
 * names nobody waits for `claimUnnamedRecords`.
 */
export function adoptLegacyRecords(): void {
  for (const [key, parse] of LEGACY) {
    try {
      const stored = localStorage.getItem(key);
      if (!stored) continue;
      const record = parse(stored);
      if (keepable(record) && record.owner) moveLegacy(key, record, record.owner);
    } catch (error) {
      // Unreadable: left to the processing page, which says so.
      console.error(`Failed to take over ${key}:`, error);
    }
  }
}

/**
 * Records of a build that named no owner, kept one at a time or under their tesmor: a user's
 * once their account holds the record's tesmor document (`owns`). Any other user never sees
 * them; a record `owns` cannot decide (the store out of reach) waits for the next look.
 */
export async function claimUnnamedRecords(uid: string, owns: (tesmorId: string) => Promise<boolean>): Promise<void> {
  const mine = async (tesmorId: string) => {
    try {
      return await owns(tesmorId);
    } catch (error) {
      console.error(`Whose meeting ${tesmorId} is cannot be told now:`, error);
      return false;
    }
  };
  for (const [key, parse] of LEGACY) {
    let record: RecordingData;
    try {
      const stored = localStorage.getItem(key);
      if (!stored) continue;
      record = parse(stored);
    } catch {
      continue;
    }
    if (!keepable(record) || record.owner || !(await mine(record.tesmorId))) continue;
    try {
      // Still the same record: a page may have replaced it meanwhile.
      const stored = localStorage.getItem(key);
      if (stored && parse(stored).tesmorId === record.tesmorId) moveLegacy(key, record, uid);
    } catch (error) {
      console.error(`Failed to take over ${key}:`, error);
    }
  }
  for (const record of listKeptMeetings()) {
    if (record.owner || !record.tesmorId || !(await mine(record.tesmorId))) continue;
    try {
      const now = readKeptMeeting(record.tesmorId);
      if (now && !now.owner) writeKept({ ...now, tesmorId: record.tesmorId, owner: uid }, "owned");
    } catch (error) {
      console.error(`Failed to take over ${record.tesmorId}:`, error);
    }
  }
}

/**
 * Keeps the meeting's record: under its tesmor id, or, for a meeting whose start failed (no
 * tesmor), under `recordingData`. A write that leaves out the owner or the finishing time keeps
 * those stored before. `why` names the moment in the log. Answers whether storage took it: a
 * refusing storage never stops the caller.
 */
export function storeRecordingData(record: RecordingData, why: string): boolean {
  if (record.tesmorId) return writeKept(withKeptFields({ ...record, tesmorId: record.tesmorId }), why);
  try {
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(record));
    return true;
  } catch (error) {
    console.error(`Failed to store the recording data (${why}):`, error);
    return false;
  }
}

/** Keeps the chosen file's record (as the record it is processed as), as storeRecordingData does. */
export function storeUploadData(upload: UploadData, why: string): boolean {
  if (upload.tesmorId) return storeRecordingData(recordFromUpload(upload), why);
  try {
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    return true;
  } catch (error) {
    console.error(`Failed to store the upload data (${why}):`, error);
    return false;
  }
}

/** Whether two records are of one meeting: its tesmor, or (with none) its tracks, title and day. */
function sameMeeting(a: RecordingData, b: RecordingData): boolean {
  if (a.tesmorId || b.tesmorId) return a.tesmorId === b.tesmorId;
  return (
    a.micFilePath === b.micFilePath &&
    a.sysFilePath === b.sysFilePath &&
    a.title === b.title &&
    a.recordingDate === b.recordingDate
  );
}

/**
 * Forgets what the earlier form holds of this meeting; with no meeting (what was stored could
 * not be read), what cannot be read. Another meeting's record stays, for whoever owns it. A
 * refusing storage does not stop the caller.
 */
export function removeHandOverRecordsOf(record: RecordingData | null): void {
  for (const [key, parse] of LEGACY) {
    try {
      const stored = localStorage.getItem(key);
      if (!stored) continue;
      let held: RecordingData | null;
      try {
        held = parse(stored);
      } catch {
        held = null;
      }
      if (record ? held !== null && sameMeeting(held, record) : held === null) localStorage.removeItem(key);
    } catch (error) {
      console.error(`Failed to remove ${key}:`, error);
    }
  }
}

/**
 * Forgets every meeting record kept for `uid`, in either form (an account deleted: its
 * meetings can no longer be processed). Records that name nobody are left to their owner.
 */
export function forgetKeptMeetingsOf(uid: string): void {
  for (const record of listKeptMeetings(uid)) if (record.tesmorId) removeKeptMeeting(record.tesmorId);
  for (const [key, parse] of LEGACY) {
    try {
      const stored = localStorage.getItem(key);
      if (stored && parse(stored).owner === uid) localStorage.removeItem(key);
    } catch (error) {
      console.error(`Failed to forget ${key}:`, error);
    }
  }
}
