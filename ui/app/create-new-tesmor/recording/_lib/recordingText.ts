// Texts and date lines of the recording page.

export const TITLE_PLACEHOLDER = "Untitled Meeting";
export const NOTES_PLACEHOLDER = "Write some notes...";
export const FINISH_LABEL = "Finish";
export const COLLAPSE_LABEL = "Collapse";
export const CALENDAR_LABEL = "Calendar";
export const START_FAILED_TEXT = "Failed to start recording. Please check microphone permissions.";
/** One recorder started, the other did not: the meeting goes on with the one track. */
export const MIC_FAILED_TEXT = "The microphone could not be recorded. Only the computer's sound is being recorded.";
export const SYSTEM_FAILED_TEXT = "The computer's sound could not be recorded. Only the microphone is being recorded.";
/** The meeting's details could not be kept on this computer (its storage is full, say). */
export const NOT_KEPT_TEXT =
  "This meeting's details could not be saved on this computer. The recording goes on; free some disk space before you finish.";
export const STOP_FAILED_TEXT = "Failed to stop recording. Your recording may not have been saved.";
/** What analytics reports of a failure that is no Error. */
export const UNKNOWN_ERROR_TEXT = "Unknown error";

export { defaultMeetingTitle, recordingDateLine } from "@/shared/lib/meetingDates";
