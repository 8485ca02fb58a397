import type { Recording } from "@/shared/appshell/host";

/** One listed recording as the page shows it. */
export interface RecordingRow {
  id: string;
  dateCreated: Date;
  /** The host's mm:ss text, shown as given. */
  duration: string;
  audioUrl: string;
}

export const RECORDINGS_TEXTS = {
  heading: "Recent Recordings",
  listFailed: "Failed to load recordings",
  empty: "No recordings found",
  emptyHint: "Any saved recordings will appear here",
  log: "Error loading recordings:",
  openPlayer: "Play recording",
} as const;

export const notAListMessage = (result: unknown) => `Expected array of recordings but got: ${typeof result}`;
export const badPathMessage = (path: string) => `Failed to convert file path: ${path}`;
export const badDateMessage = (text: string) => `Invalid date format: ${text}`;

/**
 * Turns the host's answer into rows; one bad entry fails the whole list, with
 * the text the page shows.
 */
export function toRecordingRows(result: unknown, toUrl: (path: string) => string): RecordingRow[] {
  if (!Array.isArray(result)) throw new Error(notAListMessage(result));
  return (result as Recording[]).map((entry) => {
    const audioUrl = toUrl(entry.file_path);
    if (!audioUrl) throw new Error(badPathMessage(entry.file_path));
    const dateCreated = new Date(entry.date_created);
    if (Number.isNaN(dateCreated.getTime())) throw new Error(badDateMessage(entry.date_created));
    return { id: entry.id, dateCreated, duration: entry.duration, audioUrl };
  });
}

const timeOfDay = new Intl.DateTimeFormat("en-US", { hour: "numeric", minute: "2-digit" });

/** "2:05 PM" whatever the system language. */
export function formatTimeOfDay(date: Date): string {
  return timeOfDay.format(date);
}
