// The records screens hand to each other through local storage, written, read
// and removed here alone: the recording page keeps the meeting's record (from its
// start on, and at Finish), the processing page writes it back and removes it.
import { RECORDING_DATA_KEY, UPLOAD_DATA_KEY, type RecordingData, type UploadData } from "./keys";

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
  return record;
}

/**
 * The stored record of a meeting that still waits for processing: one with at least one track
 * to work on. null when there is none, or what is stored is no such record (nothing to lose).
 */
export function readUnprocessedRecording(): RecordingData | null {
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
    return record.micFilePath || record.sysFilePath ? record : null;
  } catch {
    return null;
  }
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
  return upload;
}

/**
 * Keeps the meeting's record under `recordingData`; `why` names the moment in the
 * log. Answers whether storage took it: a refusing storage never stops the caller.
 */
export function storeRecordingData(record: RecordingData, why: string): boolean {
  try {
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(record));
    return true;
  } catch (error) {
    console.error(`Failed to store the recording data (${why}):`, error);
    return false;
  }
}

/** Keeps the chosen file's record under `uploadData`, as storeRecordingData does for a recording. */
export function storeUploadData(upload: UploadData, why: string): boolean {
  try {
    localStorage.setItem(UPLOAD_DATA_KEY, JSON.stringify(upload));
    return true;
  } catch (error) {
    console.error(`Failed to store the upload data (${why}):`, error);
    return false;
  }
}

/** Forgets both hand-over records; a refusing storage does not stop the caller. */
export function removeHandOverRecords(): void {
  for (const key of [RECORDING_DATA_KEY, UPLOAD_DATA_KEY]) {
    try {
      localStorage.removeItem(key);
    } catch (error) {
      console.error(`Failed to remove ${key}:`, error);
    }
  }
}

/** Forgets the recording's record alone; `why` names the moment in the log. */
export function removeRecordingData(why: string): void {
  try {
    localStorage.removeItem(RECORDING_DATA_KEY);
  } catch (error) {
    console.error(`Failed to remove the recording data (${why}):`, error);
  }
}
