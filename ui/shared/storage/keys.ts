// Every local- and session-storage key of the front-end, and the records that
// screens hand to each other through storage.

// Recording and processing
export const RECORDING_DATA_KEY = "recordingData";
export const UPLOAD_DATA_KEY = "uploadData";
export const RECORDING_IN_PROGRESS_KEY = "recordingInProgress";
export const PROCESSING_IN_PROGRESS_KEY = "processingInProgress";
export const UPCOMING_MEETING_TITLE_KEY = "upcoming_meeting_title";
/**
 * Every meeting kept until it is processed has a record of its own: this prefix and its tesmor
 * id (a `RecordingData`). `recordingData` and `uploadData` are still read, once, from builds that
 * kept one record at a time, and hold a finished recording whose start failed (no tesmor).
 */
export const MEETING_RECORD_KEY_PREFIX = "meetingRecord:";

export function meetingRecordKey(tesmorId: string): string {
  return MEETING_RECORD_KEY_PREFIX + tesmorId;
}

/** A finished recording awaiting processing, under `recordingData`. Keys in this order. */
export interface RecordingData {
  title: string;
  /** Markdown; "" when none were typed. */
  notes: string;
  /** null when starting failed. */
  micFilePath: string | null;
  sysFilePath: string | null;
  /** e.g. "January 31, 2025". */
  recordingDate: string;
  /** The timer's "mm:ss" at Finish. */
  recordingDuration: string;
  tesmorId: string | null;
  /** Added by the processing page after the merge. */
  mergedAudioPath?: string;
  /**
   * Set while the meeting is still being recorded (the record is kept current
   * from the start of the recordings on); Finish stores the record without it.
   * Found after a restart, it marks a recording the app never finished.
   */
  inProgress?: true;
  /** The server task started for it (by the processing page), followed after a reload or restart. */
  taskId?: string;
  /**
   * Set just before the server task's start is sent, replaced by `taskId` when its answer comes:
   * found without a task id, a start went out whose answer nobody heard, and the server may be
   * running the task. It is then not sent again by itself.
   */
  startSent?: true;
  /** The uid of the user who recorded it: only they may process it. */
  owner?: string;
  /** Kept from a chosen file (processed from the server stage on); absent for a recording. */
  source?: "upload";
  /** When it was finished (ms since the epoch): kept meetings are processed in this order. */
  finishedAt?: number;
  /** Why processing stopped short (shown when opened); the background runs leave it alone. */
  failure?: string;
  /** Set with `failure` when nothing can mend it (the meeting holds no audio): no Retry, never run again. */
  failureFinal?: true;
}

/** A chosen audio file awaiting processing, under `uploadData`. Keys in this order. */
export interface UploadData {
  /** Always "". */
  title: string;
  filePath: string;
  /** e.g. "January 31, 2025". */
  recordingDate: string;
  fileName: string;
  tesmorId: string;
  /** The server task started for it (by the processing page), followed after a reload or restart. */
  taskId?: string;
  /** The uid of the user who chose it. */
  owner?: string;
}

// Document writes kept on this machine until the store has them (shared/services/keptWrites)
export const KEPT_WRITES_KEY = "pendingStoreWrites";

// The home list as the store last gave it, shown while the store is out of reach
// (app/tabs/home/_lib/lastList.ts)
export const LAST_TESMORS_LIST_KEY = "lastTesmorsList";

// Navigation
export const NAVIGATION_HISTORY_KEY = "navigationHistory";

// Settings
export const TRANSCRIPT_LANGUAGE_KEY = "transcriptLanguage";
export const NOTES_LANGUAGE_KEY = "notesLanguage";

// Permissions
export const PENDING_SCREEN_PERMISSION_KEY = "pendingScreenPermission";

// Updates
export const LATEST_UPDATE_VERSION_KEY = "latestUpdateAvailableVersion";
export const UPDATE_DETAILS_KEY = "updateDetails";

// Sign-in (apple_auth_nonce is kept in both local and session storage)
export const APPLE_AUTH_NONCE_KEY = "apple_auth_nonce";
export const AUTH_DATA_KEY = "tesmors_auth_data";
export const AUTH_STATUS_MESSAGE_KEY = "authStatusMessageDisplay";
export const AUTH_REDIRECT_PATH_KEY = "auth_redirect_path";
// session storage, removed before every sign-in
export const AUTH_USER_EMAIL_KEY = "auth_user_email";
export const AUTH_USER_ID_KEY = "auth_user_id";
export const AUTH_TOKEN_KEY = "auth_token";
// session storage: the sign-in this window sent to the browser, until its callback comes back
// (a `PendingCallback`)
export const PENDING_SIGN_IN_KEY = "pending_sign_in";
// local storage: the calendar consent the main window sent to the browser (a `PendingCallback`);
// it outlives a restart, so a consent that comes back after one is still told from a link nobody
// asked for.
export const KEPT_CALENDAR_CONSENT_KEY = "pendingCalendarConsent";
