// The chosen file as the upload page describes it, and the page's texts.
import { errorMessage } from "@/shared/lib/errors";

/** The page reads no file contents: this stands for the chosen file. */
export interface ChosenFile {
  name: string;
  path: string;
  type: string;
  size: number;
  lastModified: number;
}

/** Reported as the file's size; the page never reads the file. */
export const PLACEHOLDER_FILE_SIZE = 1024;
export const DEFAULT_FILE_NAME = "audio-file";

export const AUDIO_EXTENSIONS = ["mp3", "wav", "m4a", "flac", "aac"];
export const AUDIO_FILTER = { name: "Audio", extensions: AUDIO_EXTENSIONS };

const MEDIA_TYPES: Record<string, string> = {
  wav: "audio/wav",
  m4a: "audio/x-m4a",
  flac: "audio/flac",
  aac: "audio/aac",
};
const FALLBACK_MEDIA_TYPE = "audio/mpeg";

const after = (text: string, separator: string) => {
  const at = text.lastIndexOf(separator);
  return at < 0 ? "" : text.slice(at + 1);
};

/** The text after the last "/", else after the last "\", else the default name. */
export function fileNameOf(path: string): string {
  const bare = !path.includes("/") && !path.includes("\\");
  return after(path, "/") || after(path, "\\") || (bare && path) || DEFAULT_FILE_NAME;
}

export function mediaTypeOf(name: string): string {
  const dot = name.lastIndexOf(".");
  if (dot < 0) return FALLBACK_MEDIA_TYPE;
  return MEDIA_TYPES[name.slice(dot + 1).toLowerCase()] ?? FALLBACK_MEDIA_TYPE;
}

export function describeFile(path: string, now: number): ChosenFile {
  const name = fileNameOf(path);
  return { name, path, type: mediaTypeOf(name), size: PLACEHOLDER_FILE_SIZE, lastModified: now };
}

export const TEXTS = {
  heading: "Upload Audio Recording",
  calendar: "Calendar",
  prompt: "Select an audio file to generate meeting tesmors",
  select: "Select Audio File",
  change: "Change File",
  formats: "Supported formats: MP3, WAV, M4A, FLAC, AAC",
  fileSelected: "File selected",
  noFile: "No file selected",
  cancel: "Cancel",
  recordInstead: "Record Instead",
  upload: "Upload & Process",
  selectFailed: "Error selecting file. Please try again.",
  selectFirst: "Please select an audio file first",
  noUser: "No user is signed in",
  noPath: "No file path available. Please select a file again.",
  notKept: "The chosen file could not be kept on this computer.",
  uploadFailedPrefix: "Failed to upload and process the file: ",
  uploadFailedSuffix: ". Please try again.",
  unknownError: "Unknown error",
} as const;

export function uploadFailedText(error: unknown): string {
  return `${TEXTS.uploadFailedPrefix}${errorMessage(error, TEXTS.unknownError)}${TEXTS.uploadFailedSuffix}`;
}
