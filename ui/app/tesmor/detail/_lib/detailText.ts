// Texts of the tesmor detail page.

export const DETAIL_TEXTS = {
  suspenseLoading: "Loading...",
  loading: "Loading meeting data...",
  waitingForStore: "Waiting for the connection. The meeting shows as soon as it can be read.",
  noId: "No meeting ID provided",
  notFound: "Meeting data not found",
  loadFailed: "Failed to load meeting data. Please try again.",
  loadFailedLog: "Error loading tesmor data:",
  invalidId: "This meeting ID is not valid.",
  accessRefused: "You do not have access to this meeting.",
  goBack: "Go Back",
  audioButton: "Audio Recording",
  audioUrlLog: "Error fetching audio URL:",
  titleLabel: "Meeting title",
  renameFailed: "Failed to save the title. Please try again.",
  renameFailedLog: "Rename failed:",
  expandChat: "Open chat",
} as const;

/** What a read the store refused for good (by its error code) shows. */
export function readRefusedText(code: string | undefined): string {
  if (code === "invalid-argument") return DETAIL_TEXTS.invalidId;
  if (code === "permission-denied" || code === "unauthenticated") return DETAIL_TEXTS.accessRefused;
  return DETAIL_TEXTS.loadFailed;
}

export type DetailTab = "notes" | "tesmors" | "transcript";

export const TAB_LABELS: Record<DetailTab, string> = {
  notes: "Notes",
  tesmors: "Tesmors",
  transcript: "Transcript",
};

export const NOTES_TEXTS = {
  tesmorsPlaceholder: "Write meeting tesmors here...",
  notesPlaceholder: "Write your notes here...",
  saveFailed: "Failed to save notes. Please try again.",
  saveFailedLog: "Error saving notes:",
} as const;

export const RATING_TEXTS = {
  question: "How did we do?",
  thanks: "Thanks for your feedback!",
  thumbsUp: "Thumbs up",
  thumbsDown: "Thumbs down",
  thumbsUpEmoji: "\u{1F44D}",
  thumbsDownEmoji: "\u{1F44E}",
  feedbackPrefix: "I had issues with a tesmor: ",
} as const;

/** Edits and the title are written this long after the last change. */
export const SAVE_DELAY_MS = 1000;
/** The notes-edited event goes out at most this often per editor. */
export const NOTES_EDITED_INTERVAL_MS = 5000;
export const THANKS_MS = 3000;
/** Waits before each new try of a read the store did not answer; the last repeats for as long as it takes. */
export const READ_RETRY_DELAYS_MS = [1000, 2000, 4000, 8000] as const;
