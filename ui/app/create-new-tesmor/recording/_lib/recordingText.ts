// Texts and date lines of the recording page.

export const TITLE_PLACEHOLDER = "Untitled Meeting";
export const NOTES_PLACEHOLDER = "Write some notes...";
export const FINISH_LABEL = "Finish";
export const COLLAPSE_LABEL = "Collapse";
export const CALENDAR_LABEL = "Calendar";
export const START_FAILED_TEXT = "Failed to start recording. Please check microphone permissions.";
export const STOP_FAILED_TEXT = "Failed to stop recording. Your recording may not have been saved.";

export { defaultMeetingTitle, recordingDateLine } from "@/shared/lib/meetingDates";

/** What analytics reports of a thrown value. */
export function errorMessageOf(error: unknown): string {
  return error instanceof Error ? error.message : "Unknown error";
}
