// The record the recording or upload page left in storage, picked up once per run.
import { parseRecordingData, parseUploadData, storeRecordingData, storeUploadData } from "@/shared/storage/handOver";
import { RECORDING_DATA_KEY, UPLOAD_DATA_KEY, type RecordingData } from "@/shared/storage/keys";
import { recordFromUpload } from "./processing";

export type PickUp =
  | { kind: "recording"; record: RecordingData }
  | { kind: "upload"; record: RecordingData }
  | { kind: "none" }
  /** Storage could not be read; reading it again may work. */
  | { kind: "unavailable" }
  /** What is stored is no record; reading it again cannot help. */
  | { kind: "unreadable" };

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

/**
 * Keeps the server task's id with the stored record (or drops it, for null), so a reload or
 * a restart follows that task instead of starting another.
 */
export function keepTaskWithRecord(branch: "recording" | "upload", record: RecordingData, taskId: string | null): void {
  if (branch === "recording") {
    const next: RecordingData = { ...record };
    if (taskId) next.taskId = taskId;
    else delete next.taskId;
    storeRecordingData(next, "task");
    return;
  }
  try {
    const stored = localStorage.getItem(UPLOAD_DATA_KEY);
    if (!stored) return;
    const upload = parseUploadData(stored);
    if (taskId) upload.taskId = taskId;
    else delete upload.taskId;
    storeUploadData(upload, "task");
  } catch (error) {
    console.error("Failed to keep the task with the upload data:", error);
  }
}
