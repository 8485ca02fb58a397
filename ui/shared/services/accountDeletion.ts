// Deleting everything the app stored for a user: their documents, their audio and the settings
// this machine keeps for them.
import {
  collection,
  doc,
  getDocsFromServer,
  writeBatch,
  type DocumentReference,
  type WriteBatch,
} from "firebase/firestore";
import { deleteObject, ref as storageRef } from "firebase/storage";
import { LAST_TESMORS_LIST_KEY, NOTES_LANGUAGE_KEY, TRANSCRIPT_LANGUAGE_KEY } from "@/shared/storage/keys";
import { auth, db, storage } from "./firebaseApp";
import { forgetKeptWrites } from "./keptWrites";
import { tesmorAudioPath } from "./storagePaths";
import { tesmorsRef } from "./tesmorRefs";

/** Firestore caps a batch at 500 writes; stay well below it. */
export const MAX_DELETIONS_PER_BATCH = 450;

/**
 * Deletes every document of the signed-in user and their audio files, and the
 * writes kept for them on this machine. Batches are committed together; one that
 * fails rejects the call, but those already committed (and audio already removed)
 * stay deleted.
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
    for (const tesmor of tesmors.docs) {
      const data = await getDocsFromServer(collection(tesmor.ref, "data"));
      for (const entry of data.docs) addDeletion(entry.ref);
      addDeletion(tesmor.ref);

      try {
        await deleteObject(storageRef(storage, tesmorAudioPath(uid, tesmor.id)));
      } catch (error) {
        // Often there is no audio (a recording that never finished).
        console.warn(`[FirebaseClient] Could not delete audio of tesmor ${tesmor.id}:`, error);
      }
    }

    addDeletion(doc(db, "users", uid));
    await Promise.all(batches.map((batch) => batch.commit()));
    // Nothing kept on this machine may be sent again into the deleted account.
    forgetKeptWrites(uid);

    window.localStorage.removeItem(TRANSCRIPT_LANGUAGE_KEY);
    window.localStorage.removeItem(NOTES_LANGUAGE_KEY);
    window.localStorage.removeItem(LAST_TESMORS_LIST_KEY);
  } catch (error) {
    console.error("[FirebaseClient] Error deleting user data:", error);
    throw error;
  }
}
