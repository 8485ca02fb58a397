// Texts and date lines of the recording page.

export const TITLE_PLACEHOLDER = "Untitled Meeting";
export const NOTES_PLACEHOLDER = "Write some notes...";
export const FINISH_LABEL = "Finish";
export const COLLAPSE_LABEL = "Collapse";
export const CALENDAR_LABEL = "Calendar";
export const START_FAILED_TEXT = "Failed to start recording. Please check microphone permissions.";
export const STOP_FAILED_TEXT = "Failed to stop recording. Your recording may not have been saved.";
/** What analytics reports of a failure that is no Error. */
export const UNKNOWN_ERROR_TEXT = "Unknown error";

export { defaultMeetingTitle, recordingDateLine } from "@/shared/lib/meetingDates";
