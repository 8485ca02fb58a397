// The shapes of a tesmor's documents as the screens use them.

export const TesmorStatus = {
  RECORDING: "recording",
  PROCESSING: "processing",
  COMPLETED: "completed",
  ERROR: "error",
} as const;
export type TesmorStatus = (typeof TesmorStatus)[keyof typeof TesmorStatus];

export const TesmorErrorType = {
  TRANSCRIPTION_FAILED: "TRANSCRIPTION_FAILED",
  TRANSCRIPT_EMPTY: "TRANSCRIPT_EMPTY",
  LANGUAGE_NOT_SUPPORTED: "LANGUAGE_NOT_SUPPORTED",
  NO_AUDIO_DETECTED: "NO_AUDIO_DETECTED",
  TRANSCODING_FAILED: "TRANSCODING_FAILED",
  TRANSCRIPT_CHUNKING_FAILED: "TRANSCRIPT_CHUNKING_FAILED",
  PROCESSING_FAILED: "PROCESSING_FAILED",
  FAILED_TO_GENERATE_NOTES: "FAILED_TO_GENERATE_NOTES",
  SYSTEM_ERROR: "SYSTEM_ERROR",
  INTERNAL_SERVER_ERROR: "INTERNAL_SERVER_ERROR",
  UNKNOWN_ERROR: "UNKNOWN_ERROR",
} as const;
export type TesmorErrorType = (typeof TesmorErrorType)[keyof typeof TesmorErrorType];

export type TesmorType = "audioRecording" | "audioUpload" | "youtubeVideo";

/** Shown for a tesmor whose document has no emoji. */
export const DEFAULT_TESMOR_EMOJI = "\u{1F4DD}";

export interface TesmorDisplayData {
  id: string;
  name: string;
  emoji: string;
  dateCreated: Date;
  durationInSeconds: number;
  tesmorType: TesmorType | string;
  additionalInstructions?: string;
  youtubeLink?: string;
}

export interface TranscriptEntry {
  start: number;
  end: number;
  speakerLabel: string;
  text: string;
}

export interface ChatMessage {
  id: string;
  role: "user" | "assistant";
  content: string;
}

export interface TesmorTranscript {
  title: string;
  transcriptObj: TranscriptEntry[];
  durationSeconds: number;
}

export interface TesmorUserNotes {
  noteMD: string;
  noteHTML: string;
}

export interface TesmorAllData {
  displayData: TesmorDisplayData | null;
  notes: string | null;
  transcript: TesmorTranscript | null;
  chatMessages: ChatMessage[];
  userNotes: TesmorUserNotes | null;
}
