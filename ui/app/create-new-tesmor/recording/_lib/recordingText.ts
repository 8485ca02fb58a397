// Texts and date lines of the recording page.

export const TITLE_PLACEHOLDER = "Untitled Meeting";
export const NOTES_PLACEHOLDER = "Write some notes...";
export const FINISH_LABEL = "Finish";
export const COLLAPSE_LABEL = "Collapse";
export const CALENDAR_LABEL = "Calendar";
export const START_FAILED_TEXT = "Failed to start recording. Please check microphone permissions.";
export const STOP_FAILED_TEXT = "Failed to stop recording. Your recording may not have been saved.";

/** The title of a meeting started without a calendar event, e.g. "January 31 Meeting". */
export function defaultMeetingTitle(now: Date): string {
  return `${now.toLocaleDateString("en-US", { month: "long", day: "numeric" })} Meeting`;
}

/** e.g. "January 31, 2025". */
export function recordingDateLine(now: Date): string {
  return now.toLocaleDateString("en-US", { month: "long", day: "numeric", year: "numeric" });
}

/** What analytics reports of a thrown value. */
export function errorMessageOf(error: unknown): string {
  return error instanceof Error ? error.message : "Unknown error";
}
