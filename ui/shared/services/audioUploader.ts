// Converts a tesmor's audio to M4A on the host, uploads it to Storage and finds
// it again for playback.
import { getDownloadURL, ref, uploadBytes } from "firebase/storage";
import { checkFfmpeg, convertToM4a, readFileBytes } from "@/shared/appshell/host";
import { asError } from "@/shared/lib/errors";
import { storage } from "./firebaseApp";
import { tesmorAudioPath } from "./storagePaths";

export const FFMPEG_NOT_AVAILABLE_TEXT = "FFmpeg is not available. Audio conversion cannot be performed.";
export const AUDIO_CONTENT_TYPE = "audio/mp4";

/**
 * False only when the host cannot be asked: a missing FFmpeg is fetched by the
 * host when it first converts, so that still counts as available.
 */
export async function checkFfmpegAvailable(): Promise<boolean> {
  try {
    const present = await checkFfmpeg();
    if (!present) console.log("FFmpeg not detected, will be downloaded on first use");
    return true;
  } catch (error) {
    console.error("Error checking FFmpeg:", error);
    return false;
  }
}

/** Checks FFmpeg, converts the audio to M4A beside itself and reads the bytes to upload. */
export async function prepareAudio(audioPath: string, tesmorId: string): Promise<Uint8Array> {
  try {
    if (!(await checkFfmpegAvailable())) throw new Error(FFMPEG_NOT_AVAILABLE_TEXT);

    const m4aPath = await convertToM4a(audioPath, `${tesmorId}.m4a`);
    console.log("M4A file path:", m4aPath);

    const bytes = await readFileBytes(m4aPath);
    console.log("Read M4A bytes, length:", bytes.length);
    console.log("First 10 bytes:", Array.from(bytes.subarray(0, 10)));
    return bytes;
  } catch (error) {
    console.error("Error in saveAudio:", error);
    // The host rejects with plain text; keep it as the message.
    throw asError(error);
  }
}

/** Uploads a tesmor's M4A bytes and answers the download URL; a later upload replaces the file. */
export async function uploadAudio(userId: string, tesmorId: string, bytes: Uint8Array): Promise<string> {
  try {
    const target = ref(storage, tesmorAudioPath(userId, tesmorId));
    const uploaded = await uploadBytes(target, bytes, { contentType: AUDIO_CONTENT_TYPE });
    console.log("Upload complete. File size:", uploaded.metadata.size);

    const url = await getDownloadURL(target);
    // The URL carries its access token: log where the file is, never the URL.
    console.log("File successfully uploaded. Available at:", target.fullPath);
    return url;
  } catch (error) {
    console.error("Error in saveAudio:", error);
    throw error;
  }
}

/** Converts, uploads and answers the download URL; a later call for the same tesmor replaces the file. */
export async function saveAudio(userId: string, audioPath: string, tesmorId: string): Promise<string> {
  return uploadAudio(userId, tesmorId, await prepareAudio(audioPath, tesmorId));
}

/** The stored audio's download URL, or null when there is none or Storage refuses. */
export async function getAudioUrl(userId: string, tesmorId: string): Promise<string | null> {
  try {
    const url = await getDownloadURL(ref(storage, tesmorAudioPath(userId, tesmorId)));
    // The URL carries its access token: it is never logged.
    console.log("Audio URL fetched successfully:", tesmorId);
    return url;
  } catch (error) {
    console.error("Error fetching audio URL:", error);
    return null;
  }
}
