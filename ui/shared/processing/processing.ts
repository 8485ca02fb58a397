// Steps, texts and pure rules of the processing screen.
import { errorMessage } from "@/shared/lib/errors";
import { defaultMeetingTitle } from "@/shared/lib/meetingDates";

export const ProcessingStep = {
  PROCESSING_AUDIO: 0,
  TRANSCRIBING: 1,
  IDENTIFYING_SPEAKERS: 2,
  TAKING_NOTES: 3,
  FINISHING_TOUCHES: 4,
} as const;
export type ProcessingStep = (typeof ProcessingStep)[keyof typeof ProcessingStep];

export const STEP_LABELS: readonly string[] = [
  "Processing Audio",
  "Transcribing",
  "Identifying Speakers",
  "Taking Notes",
  "Finishing Touches",
];

/** The step's name as analytics reports it, e.g. "transcribing". */
export function stepName(step: number): string {
  const entry = Object.entries(ProcessingStep).find(([, value]) => value === step);
  return entry ? entry[0].toLowerCase() : String(step);
}

export type StepState = "failed" | "active" | "completed" | "pending";

export function stepState(index: number, current: number, hasError: boolean, complete: boolean): StepState {
  if (hasError && index === current) return "failed";
  if (index === current && !complete) return "active";
  if (index < current || complete) return "completed";
  return "pending";
}

/** The status step the server's progress moves the list on with this chance. */
export const STEP_ADVANCE_THRESHOLD = 0.7;

export const TEXTS = {
  heading: "Tesmors AI",
  noData: "No recording or upload data found. Please try recording or uploading again.",
  retrieveFailed: "Error retrieving data. Please try again.",
  ffmpegNotFound:
    "FFmpeg not found! Audio conversion cannot be performed. Please restart the application or contact support.",
  mergeFailed: "Failed to merge audio files.",
  noAudio:
    "No audio was recorded in this meeting: neither the microphone nor the computer's sound holds any, so there is nothing to process.",
  missingPaths: "Missing audio file paths. Cannot process the recording.",
  missingPathsStored: "Missing audio file paths",
  noUser: "No user is signed in",
  noMergedAudio: "No merged audio file available",
  noTesmor: "No tesmor to process",
  noTaskId: "No task ID returned from server",
  processingFailed: "Processing failed",
  serverFailed: "Failed to process recording.",
  statusFailedPrefix: "Failed to get processing status: ",
  startAnswerLost:
    "The connection was lost just as processing was starting, so the server may already be working on this meeting. This page goes on by itself once it has finished. Retry starts processing again.",
  taskLost: "The server lost track of processing this meeting. Retry starts it again.",
  recordNotKept:
    "This computer's storage is full, so the progress of this meeting cannot be kept, and processing was not started. Free some space on this computer, then press Retry.",
  failureNotKept:
    "Processing of a meeting kept on this computer stopped, and this computer's storage is full. Free some space on this computer, then open the meeting from the home list.",
  waitingForNetwork:
    "Waiting for the network. Your meeting is kept on this computer, and processing goes on by itself once the connection is back.",
  complete: "Processing complete! Redirecting...",
  note: "Longer recordings can take a few minutes to process. Please don't leave this page.",
  goBack: "Go Back",
  retry: "Retry",
  cancel: "Cancel",
  cancelTitle: "Are you sure you want to cancel?",
  cancelDescription: "Canceling will lose all your recording data. This action cannot be undone.",
  cancelKeep: "Go back",
  cancelConfirm: "Yes, cancel and lose data",
  exitLabel: "Exit processing",
  exit: "Exit",
  exitTitle: "Are you sure you want to exit?",
  exitDescription: "Exiting now will cancel the processing of your recording. This action cannot be undone.",
  exitKeep: "Cancel",
  exitConfirm: "Yes, exit",
  completedStep: "Completed step",
  failedStep: "Error in step",
} as const;

/** Today's untouched default title is stored as no name; any other title is kept. */
export function nameForTitle(title: string, now: Date): string {
  return title === defaultMeetingTitle(now) ? "" : title;
}

/** The merge's answer when neither track of the meeting holds audio. */
export const NO_AUDIO_MERGE_ERROR = "No audio to merge: neither the mic nor the system recording holds any audio";

/** Whether a merge failure says the meeting holds no audio at all: nothing can mend that. */
export const isNoAudio = (error: unknown): boolean =>
  (typeof error === "string" ? error : errorMessage(error, "")) === NO_AUDIO_MERGE_ERROR;

/** A merge failure's text: the host's own text when it gave one. */
export function mergeErrorText(error: unknown): string {
  return typeof error === "string" && error ? error : errorMessage(error, TEXTS.mergeFailed);
}
