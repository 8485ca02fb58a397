// A tesmor's audio in the cloud file store.
import { getDownloadURL, ref } from "firebase/storage";
import { storage, tesmorAudioPath } from "./firebaseClient";

/** The download URL of the tesmor's stored M4A, or null when there is none or the store refuses. */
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
