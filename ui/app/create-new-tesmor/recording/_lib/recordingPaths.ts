import { appDataDir, joinPath } from "@/shared/appshell/host";

export const MIC_PREFIX = "mic-recording";
export const SYS_PREFIX = "sys-recording";

/** e.g. "mic-recording-2025-01-31T14-05-09-123Z.wav" (UTC, file-name safe). */
export function recordingFileName(prefix: string, now: Date): string {
  const stamp = now.toISOString().replaceAll(":", "-").replace(".", "-");
  return `${prefix}-${stamp}.wav`;
}

/** A new WAV path in the application data directory, stamped with the current time. */
export async function makeRecordingPath(prefix: string): Promise<string> {
  const name = recordingFileName(prefix, new Date());
  return joinPath(await appDataDir(), name);
}
