// The host's commands, one typed function each, and the parts of the page API
// that screens use. Screens import from here, never from pageApi directly.
import { invoke, invokePlugin } from "./pageApi";

export {
  appDataDir,
  checkForUpdate,
  convertFileSrc,
  currentWindowLabel,
  emit,
  emitTo,
  getCurrentWindow,
  isDesktop,
  joinPath,
  listen,
  openFileDialog,
  CLOSE_REQUESTED_EVENT,
  RESIZE_EVENT,
} from "./pageApi";
export type {
  AppShellEvent,
  CurrentWindow,
  DialogFilter,
  EventHandler,
  OpenDialogOptions,
  UnlistenFn,
  Update,
  UpdateDownloadEvent,
  UpdateInfo,
} from "./pageApi";

/** The host timer as `get_timer_state` and the timer commands answer it. */
export interface TimerState {
  is_recording: boolean;
  elapsed_seconds: number;
  title: string;
}

/** One merged recording of `list_recordings`. */
export interface Recording {
  id: string;
  date_created: string;
  duration: string;
  file_path: string;
}

// ---- recording ------------------------------------------------------------

export const startRecording = (path: string) => invoke<null>("start_recording", { path });
export const stopRecording = () => invoke<null>("stop_recording", {});
export const startSystemRecording = (path: string) => invoke<null>("start_system_recording", { path });
export const stopSystemRecording = () => invoke<null>("stop_system_recording", {});

// ---- windows --------------------------------------------------------------

export const createMiniWindow = () => invoke<null>("create_mini_window", {});
export const openMainFromMini = () => invoke<null>("open_main_from_mini", {});

// ---- timer ----------------------------------------------------------------

export const startTimer = (title: string) => invoke<TimerState>("start_timer", { title });
export const stopTimer = () => invoke<TimerState>("stop_timer", {});
export const getTimerState = () => invoke<TimerState>("get_timer_state", {});
export const updateRecordingTitle = (title: string) => invoke<null>("update_recording_title", { title });

// ---- library --------------------------------------------------------------

export const mergeAudioFiles = (micFilePath: string, sysFilePath: string) =>
  invoke<string>("merge_audio_files", { micFilePath, sysFilePath });
export const listRecordings = () => invoke<Recording[]>("list_recordings", {});
export const checkFfmpeg = () => invoke<boolean>("check_ffmpeg", {});
export const convertToM4a = (wavPath: string, outputFilename: string) =>
  invoke<string>("convert_to_m4a", { wavPath, outputFilename });

/** A file's bytes; the host answers a Uint8Array (an ArrayBuffer or a number array is taken too). */
export async function readFileBytes(path: string): Promise<Uint8Array> {
  const bytes = await invoke<Uint8Array | ArrayBuffer | number[]>("read_file_bytes", { path });
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  return Uint8Array.from(bytes);
}

// ---- permissions ----------------------------------------------------------

const PERMISSIONS_PLUGIN = "macos-permissions";

/** True when screen recording (system sound) is allowed. */
export const checkScreenRecordingPermission = () =>
  invokePlugin<boolean>(PERMISSIONS_PLUGIN, "check_screen_recording_permission");
/** Asks the system for screen recording; the answer is informational only. */
export const requestScreenRecordingPermission = () =>
  invokePlugin<unknown>(PERMISSIONS_PLUGIN, "request_screen_recording_permission");
/** True when the microphone is allowed. */
export const checkMicrophonePermission = () => invokePlugin<boolean>(PERMISSIONS_PLUGIN, "check_microphone_permission");
/** Asks the system for the microphone; the answer is ignored, check again afterwards. */
export const requestMicrophonePermission = () =>
  invokePlugin<unknown>(PERMISSIONS_PLUGIN, "request_microphone_permission");

// ---- plug-ins -------------------------------------------------------------

/** Opens a URL in the default browser (the opener's scope decides what may open). */
export const openUrl = (url: string) => invokePlugin<null>("opener", "open_url", { url });

/** Levels of the logging plug-in. */
export const LogLevel = { TRACE: 1, DEBUG: 2, INFO: 3, WARN: 4, ERROR: 5 } as const;
export type LogLevel = (typeof LogLevel)[keyof typeof LogLevel];

/** Writes a line through the logging plug-in (log file, standard output, web views). */
export const log = (level: LogLevel, message: string) => invokePlugin<null>("log", "log", { level, message });

/** The logging plug-in's own records, mirrored to every page. */
export const LOG_EVENT = "log://log";
export interface LogRecord {
  level: number;
  message: string;
}

/** Host event carrying a sign-in or calendar callback URL (the whole URL). */
export const DEEP_LINK_EVENT = "deep-link";
/**
 * The callback links the host keeps for this window's page, in the order they came; each is
 * answered once, to one page, so a page takes what came before it listened.
 */
export const takeDeepLinks = () => invokePlugin<string[]>("deep-link", "take");

/** Runs the installed executable again; never resolves when it works. */
export const restartApp = () => invokePlugin<never>("process", "restart");
/** The application's version as the host reports it. */
export const getAppVersion = () => invokePlugin<string>("app", "version");

export { invokePlugin };
