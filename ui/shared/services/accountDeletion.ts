// Deleting everything the app stored for a user: their audio first, then their documents, then
// what this machine keeps for them (meeting records, kept writes, settings). Audio left behind
// stops the deletion before any document goes: the documents still name it, so a later try finds
// it again, and the account is not reported deleted with the user's audio still stored.
import {
  collection,
  doc,
  getDocsFromServer,
  writeBatch,
  type DocumentReference,
  type WriteBatch,
} from "firebase/firestore";
import { deleteObject, listAll, ref as storageRef } from "firebase/storage";
import { forgetKeptMeetingsOf } from "@/shared/storage/handOver";
import { LAST_TESMORS_LIST_KEY, NOTES_LANGUAGE_KEY, TRANSCRIPT_LANGUAGE_KEY } from "@/shared/storage/keys";
import { auth, db, storage } from "./firebaseApp";
import { forgetKeptWrites } from "./keptWrites";
import { tesmorAudioFolder, tesmorAudioPath } from "./storagePaths";
import { tesmorsRef } from "./tesmorRefs";

/** Firestore caps a batch at 500 writes; stay well below it. */
export const MAX_DELETIONS_PER_BATCH = 450;

/** The code of the error `deleteUserData` rejects with when some of the user's audio could not be deleted. */
export const AUDIO_LEFT_BEHIND_CODE = "audio-left-behind";

/** Some of the user's audio is still stored; nothing else was deleted. */
export class AudioLeftBehindError extends Error {
  readonly code = AUDIO_LEFT_BEHIND_CODE;
  constructor(path: string, cause: unknown) {
    super(`The audio ${path} could not be deleted`);
    this.name = "AudioLeftBehindError";
    this.cause = cause;
  }
}

const TAG = "[FirebaseClient]";
const NO_OBJECT = "storage/object-not-found";

/** Deletes one audio object; one that is not there is no failure (a recording that never finished). */
async function deleteAudio(path: string): Promise<void> {
  try {
    await deleteObject(storageRef(storage, path));
  } catch (error) {
    if ((error as { code?: unknown })?.code === NO_OBJECT) {
      console.warn(`${TAG} No audio at ${path}`);
      return;
    }
    throw new AudioLeftBehindError(path, error);
  }
}

/**
 * Deletes every document of the signed-in user and their audio files, then what this machine
 * keeps for them. Audio that cannot be deleted (but is not missing) rejects with
 * AudioLeftBehindError before any document is deleted. Batches are committed together; one
 * that fails rejects the call, but those already committed stay deleted.
 */
export async function deleteUserData(uid: string): Promise<void> {
  try {
    const current = auth.currentUser;
    if (!current || current.uid !== uid) {
      throw new Error("Unauthorized deletion attempt");
    }

    const batches: WriteBatch[] = [writeBatch(db)];
    let count = 0;
    const addDeletion = (target: DocumentReference) => {
      if (count >= MAX_DELETIONS_PER_BATCH) {
        batches.push(writeBatch(db));
        count = 0;
      }
      batches[batches.length - 1].delete(target);
      count += 1;
    };

    // From the server, never a cache: a cache the store has not filled lists nothing, and the
    // documents would stay behind an account reported deleted. Out of reach, this rejects.
    const tesmors = await getDocsFromServer(tesmorsRef(uid));
    // The folder too: a meeting deleted earlier left its audio there without a document.
    let folder: string[];
    try {
      folder = (await listAll(storageRef(storage, tesmorAudioFolder(uid)))).items.map((item) => item.fullPath);
    } catch (error) {
      throw new AudioLeftBehindError(tesmorAudioFolder(uid), error);
    }
    const deleted = new Set<string>();
    for (const tesmor of tesmors.docs) {
      const data = await getDocsFromServer(collection(tesmor.ref, "data"));
      for (const entry of data.docs) addDeletion(entry.ref);
      addDeletion(tesmor.ref);
      const path = tesmorAudioPath(uid, tesmor.id);
      await deleteAudio(path);
      deleted.add(path);
    }
    for (const path of folder) if (!deleted.has(path)) await deleteAudio(path);

    addDeletion(doc(db, "users", uid));
    await Promise.all(batches.map((batch) => batch.commit()));
    // Nothing kept on this machine may be sent again into the deleted account, nor processed.
    forgetKeptWrites(uid);
    forgetKeptMeetingsOf(uid);

    window.localStorage.removeItem(TRANSCRIPT_LANGUAGE_KEY);
    window.localStorage.removeItem(NOTES_LANGUAGE_KEY);
    window.localStorage.removeItem(LAST_TESMORS_LIST_KEY);
  } catch (error) {
    console.error(`${TAG} Error deleting user data:`, error);
    throw error;
  }
}
