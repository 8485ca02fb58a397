// The record the recording or upload page left in storage: picked up once per
// run, written back after the merge, removed when the page is done with it.
import { RECORDING_DATA_KEY, UPLOAD_DATA_KEY, type RecordingData, type UploadData } from "@/shared/storage/keys";
import { recordFromUpload } from "./processing";

export type PickUp =
  | { kind: "recording"; record: RecordingData }
  | { kind: "upload"; record: RecordingData }
  | { kind: "none" }
  /** Storage could not be read; reading it again may work. */
  | { kind: "unavailable" }
  /** What is stored is no record; reading it again cannot help. */
  | { kind: "unreadable" };

type Fields = Record<string, unknown>;

const isRecord = (value: unknown): value is Fields =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === "string" ? value : "");
const textOrNull = (value: unknown): string | null => (typeof value === "string" ? value : null);

/** A stored recording as the page works on it; throws for anything that is no record. */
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
  return record;
}

/** A stored upload; throws for anything that is no record. */
export function parseUploadData(stored: string): UploadData {
  const value: unknown = JSON.parse(stored);
  if (!isRecord(value)) throw new Error(`The stored upload is no record: ${stored.slice(0, 40)}`);
  return {
    title: text(value.title),
    filePath: text(value.filePath),
    recordingDate: text(value.recordingDate),
    fileName: text(value.fileName),
    tesmorId: text(value.tesmorId),
  };
}

/** Reads what is stored, a recording before an upload; never throws. */
export function pickUpStoredRecord(): PickUp {
  let storedRecording: string | null;
  let storedUpload: string | null;
  try {
    storedRecording = localStorage.getItem(RECORDING_DATA_KEY);
    storedUpload = localStorage.getItem(UPLOAD_DATA_KEY);
  } catch (error) {
    console.error("Error retrieving data:", error);
    return { kind: "unavailable" };
  }
  try {
    if (storedRecording) {
      const record = parseRecordingData(storedRecording);
      console.log("Retrieved recording data:", record);
      return { kind: "recording", record };
    }
    if (storedUpload) {
      const upload = parseUploadData(storedUpload);
      console.log("Retrieved upload data:", upload);
      return { kind: "upload", record: recordFromUpload(upload) };
    }
  } catch (error) {
    console.error("Error retrieving data:", error);
    return { kind: "unreadable" };
  }
  console.log("No recording or upload data found in localStorage");
  return { kind: "none" };
}

/** Keeps the record for a restart; processing goes on when storage refuses it. */
export function storeRecordingData(record: RecordingData): void {
  try {
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(record));
  } catch (error) {
    console.error("Failed to store the recording data:", error);
  }
}

/** Forgets both hand-over records; a refusing storage does not stop the caller. */
export function removeStoredRecords(): void {
  for (const key of [RECORDING_DATA_KEY, UPLOAD_DATA_KEY]) {
    try {
      localStorage.removeItem(key);
    } catch (error) {
      console.error(`Failed to remove ${key}:`, error);
    }
  }
}
