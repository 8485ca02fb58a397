// The record of the meeting the page processes, picked up once per run: the kept meeting the
// address names, or (with none named) a record of the earlier one-at-a-time form, else the
// user's oldest kept meeting.
import {
  adoptLegacyRecords,
  legacyRecordFor,
  listKeptMeetings,
  parseRecordingData,
  parseUploadData,
  readKeptMeeting,
  recordFromUpload,
} from "@/shared/storage/handOver";
import { RECORDING_DATA_KEY, UPLOAD_DATA_KEY, type RecordingData } from "@/shared/storage/keys";

export type PickUp =
  | { kind: "recording"; record: RecordingData }
  | { kind: "upload"; record: RecordingData }
  | { kind: "none" }
  /** Storage could not be read; reading it again may work. */
  | { kind: "unavailable" }
  /** What is stored is no record; reading it again cannot help. */
  | { kind: "unreadable" };

const picked = (record: RecordingData): PickUp =>
  record.source === "upload" ? { kind: "upload", record } : { kind: "recording", record };

/** The meeting's id the address names, or null. */
export function requestedMeeting(search: string): string | null {
  return new URLSearchParams(search).get("id") || null;
}

/**
 * Reads what is stored for `owner` (the signed-in user), never throws. Another user's meeting
 * is none of theirs: it waits for its owner.
 */
export function pickUpStoredRecord(owner: string | null, tesmorId: string | null = null): PickUp {
  let storedRecording: string | null;
  let storedUpload: string | null;
  try {
    adoptLegacyRecords();
    storedRecording = localStorage.getItem(RECORDING_DATA_KEY);
    storedUpload = localStorage.getItem(UPLOAD_DATA_KEY);
  } catch (error) {
    console.error("Error retrieving data:", error);
    return { kind: "unavailable" };
  }
  try {
    if (tesmorId) {
      const record = readKeptMeeting(tesmorId);
      if (record && owner && record.owner === owner) {
        console.log("Retrieved recording data:", record);
        return picked(record);
      }
      console.log("No meeting of this user is kept as", tesmorId);
      return { kind: "none" };
    }
    if (storedRecording) {
      const record = parseRecordingData(storedRecording);
      if (legacyRecordFor(record, owner)) {
        console.log("Retrieved recording data:", record);
        return { kind: "recording", record };
      }
    }
    if (storedUpload) {
      const upload = parseUploadData(storedUpload);
      if (legacyRecordFor(upload, owner)) {
        console.log("Retrieved upload data:", upload);
        return { kind: "upload", record: recordFromUpload(upload) };
      }
    }
  } catch (error) {
    console.error("Error retrieving data:", error);
    return { kind: "unreadable" };
  }
  const oldest = owner ? listKeptMeetings(owner)[0] : undefined;
  if (oldest) {
    console.log("Retrieved recording data:", oldest);
    return picked(oldest);
  }
  console.log("No recording or upload data found in localStorage");
  return { kind: "none" };
}
