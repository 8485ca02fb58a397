// Tests: the meeting records as stored, whichever form holds them.
import { MEETING_RECORD_KEY_PREFIX, RECORDING_DATA_KEY, UPLOAD_DATA_KEY, meetingRecordKey } from "../keys";

const keptKeys = () => Object.keys(localStorage).filter((key) => key.startsWith(MEETING_RECORD_KEY_PREFIX));

/**
 * The one meeting kept (or the record of the earlier form when none is), as stored, without the
 * fields the store adds (`owner`, `finishedAt`) unless `raw`; null when there is none.
 */
export function storedMeeting(raw = false): Record<string, unknown> | null {
  const keys = keptKeys();
  if (keys.length > 1) throw new Error(`${keys.length} meetings kept: ${keys.join(", ")}`);
  const stored = keys.length ? localStorage.getItem(keys[0]) : localStorage.getItem(RECORDING_DATA_KEY);
  if (!stored) return null;
  const record = JSON.parse(stored) as Record<string, unknown>;
  if (!raw) {
    delete record.owner;
    delete record.finishedAt;
  }
  return record;
}

/** Every kept meeting's record, by tesmor id. */
export function storedMeetings(): Record<string, Record<string, unknown>> {
  return Object.fromEntries(
    keptKeys().map((key) => [key.slice(MEETING_RECORD_KEY_PREFIX.length), JSON.parse(localStorage.getItem(key)!)]),
  );
}

/** Keeps a meeting's record as the recording or upload page would. */
export function keepMeeting(record: { tesmorId: string } & Record<string, unknown>): void {
  localStorage.setItem(meetingRecordKey(record.tesmorId), JSON.stringify(record));
}

export function clearStoredMeetings(): void {
  for (const key of [...keptKeys(), RECORDING_DATA_KEY, UPLOAD_DATA_KEY]) localStorage.removeItem(key);
}
