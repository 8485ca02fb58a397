import type { TranscriptEntry } from "@/shared/services/tesmorStore";

/** mm:ss of a start in milliseconds; the minutes are not wrapped (4,530,000 ms reads 75:30). */
export function formatTranscriptTime(startMs: number): string {
  const seconds = Math.max(0, Math.floor(startMs / 1000));
  const minutes = Math.floor(seconds / 60);
  return `${String(minutes).padStart(2, "0")}:${String(seconds % 60).padStart(2, "0")}`;
}

/** The transcript as the chat reads it: one "speaker: text" line per entry. */
export function transcriptString(entries: readonly TranscriptEntry[]): string {
  return entries.map((entry) => `${entry.speakerLabel || "Speaker"}: ${entry.text}`).join("\n");
}
