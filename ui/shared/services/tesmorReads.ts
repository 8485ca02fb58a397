// Reads of a user's tesmors. Reads that feed a screen log and return an empty value, except that
// a read the store did not answer is never passed off as a missing document.
import type { User } from "firebase/auth";
import {
  getDoc,
  getDocFromServer,
  getDocsFromServer,
  onSnapshot,
  orderBy,
  query,
  Timestamp,
  type DocumentData,
  type Unsubscribe,
} from "firebase/firestore";
import { isFinalStoreError, storeErrorCode } from "./storeErrors";
import { dataRef, signedInUser, TAG, tesmorRef, tesmorsRef } from "./tesmorRefs";
import { DEFAULT_TESMOR_EMOJI, TesmorStatus, type TesmorAllData, type TesmorDisplayData } from "./tesmorTypes";

// A document without dateCreated has no toDate and fails the caller's read.
function toDisplayData(id: string, data: DocumentData): TesmorDisplayData {
  return {
    id,
    name: data.name ?? "",
    emoji: data.emoji ?? DEFAULT_TESMOR_EMOJI,
    dateCreated: (data.dateCreated as Timestamp).toDate(),
    durationInSeconds: data.durationInSeconds ?? 0,
    tesmorType: data.tesmorType,
    additionalInstructions: data.additionalInstructions,
    youtubeLink: data.youtubeLink,
  };
}

const emptyAllData = (): TesmorAllData => ({
  displayData: null,
  notes: null,
  transcript: null,
  chatMessages: [],
  userNotes: null,
});

/**
 * The store could not be read (out of reach, refused): the documents may well exist,
 * so a caller must not take the read for "not found"; trying again may succeed.
 */
export class TesmorReadError extends Error {
  /** The store's error code, when it answered one. */
  readonly code: string | undefined;
  /** The store refused the read for good (refused access, an invalid id): trying again is no use. */
  readonly final: boolean;
  constructor(cause: unknown) {
    super("The tesmor could not be read", { cause });
    this.name = "TesmorReadError";
    this.code = storeErrorCode(cause);
    this.final = isFinalStoreError(cause);
  }
}

/**
 * A tesmor and its four data documents. No signed-in user or a malformed tesmor
 * document gives the empty result; a failed read rejects with `TesmorReadError`.
 */
export async function fetchTesmorAllData(tesmorId: string, user?: User | null): Promise<TesmorAllData> {
  let uid: string;
  try {
    uid = signedInUser(user).uid;
  } catch (error) {
    console.error(`${TAG} Error fetching tesmor data:`, error);
    return emptyAllData();
  }
  let documents;
  try {
    // An id with a slash would name another document (or a collection): it names no tesmor.
    if (tesmorId.includes("/")) {
      throw Object.assign(new Error(`Invalid tesmor id: ${JSON.stringify(tesmorId)}`), { code: "invalid-argument" });
    }
    documents = await Promise.all([
      getDoc(tesmorRef(uid, tesmorId)),
      getDoc(dataRef(uid, tesmorId, "noteData")),
      getDoc(dataRef(uid, tesmorId, "transcriptData")),
      getDoc(dataRef(uid, tesmorId, "chatMessages")),
      getDoc(dataRef(uid, tesmorId, "userNotes")),
    ]);
  } catch (error) {
    console.error(`${TAG} Error reading tesmor data:`, error);
    throw new TesmorReadError(error);
  }
  try {
    const [tesmor, noteData, transcriptData, chatMessages, userNotes] = documents;
    const transcript = transcriptData.data();
    const notes = userNotes.data();
    return {
      displayData: tesmor.exists() ? toDisplayData(tesmor.id, tesmor.data()) : null,
      notes: noteData.exists() ? (noteData.data().noteText ?? null) : null,
      transcript: transcript
        ? {
            title: transcript.title ?? "",
            transcriptObj: transcript.transcriptObj ?? [],
            durationSeconds: transcript.durationSeconds ?? 0,
          }
        : null,
      chatMessages: chatMessages.exists() ? (chatMessages.data().messages ?? []) : [],
      userNotes: notes ? { noteMD: notes.noteMD ?? "", noteHTML: notes.noteHTML ?? "" } : null,
    };
  } catch (error) {
    console.error(`${TAG} Error fetching tesmor data:`, error);
    return emptyAllData();
  }
}

const nonEmptyString = (value: unknown) => typeof value === "string" && value !== "";
// A date stored as text or a number (another client's, or one written by hand) cannot
// be shown; it must not fail the whole list either.
const isStoredDate = (value: unknown) => value instanceof Timestamp;

// A live list keys tesmors by their document id, so the id field is not required.
function isWatchable(data: DocumentData): boolean {
  return (
    nonEmptyString(data.name) &&
    isStoredDate(data.dateCreated) &&
    typeof data.durationInSeconds === "number" &&
    nonEmptyString(data.tesmorType)
  );
}

// A one-off read takes the id from the document's own field.
const isListable = (data: DocumentData) => nonEmptyString(data.id) && isWatchable(data);

/**
 * Every complete tesmor of the user, in the store's order. From the store itself: out of
 * reach, it rejects (code "unavailable") rather than answering the cache's empty list.
 */
export async function fetchTesmorsDisplayDataList(user?: User | null): Promise<TesmorDisplayData[]> {
  try {
    const { uid } = signedInUser(user);
    const snapshot = await getDocsFromServer(tesmorsRef(uid));
    return snapshot.docs
      .map((entry) => entry.data())
      .filter(isListable)
      .map((data) => toDisplayData(data.id, data));
  } catch (error) {
    console.error(`${TAG} Error fetching tesmors list:`, error);
    throw error;
  }
}

/**
 * Follows the user's complete tesmors, newest first; `onList` gets every new
 * list, and whether it comes from this machine's cache alone (the store not
 * reached), `onError` a listener failure. Answers the function that stops it.
 */
export function watchTesmorsDisplayDataList(
  uid: string,
  onList: (tesmors: TesmorDisplayData[], fromCache: boolean) => void,
  onError: (error: Error) => void,
): Unsubscribe {
  const ordered = query(tesmorsRef(uid), orderBy("dateCreated", "desc"));
  return onSnapshot(
    ordered,
    (snapshot) => {
      onList(
        snapshot.docs
          .filter((entry) => isWatchable(entry.data()))
          .map((entry) => toDisplayData(entry.id, entry.data())),
        snapshot.metadata.fromCache,
      );
    },
    (error) => {
      console.error(`${TAG} Error listening for tesmors:`, error);
      onError(error);
    },
  );
}

/**
 * Whether the tesmor's web link is on (absent reads as off); null when the
 * tesmor document does not exist. Rejects on a read error: the share dialog
 * reports it in its own words.
 */
export async function readLinkSharing(tesmorId: string, user: User): Promise<boolean | null> {
  const snapshot = await getDoc(tesmorRef(user.uid, tesmorId));
  if (!snapshot.exists()) return null;
  return snapshot.data().isLinkEnabled === true;
}

/**
 * Whether the back-end has finished processing the tesmor: it sets the document's status to
 * completed once its notes and transcript are written. Read from the store itself, since a
 * cached copy may predate that; rejects with `TesmorReadError` when the store cannot say.
 */
export async function processedByServer(tesmorId: string, user: User): Promise<boolean> {
  try {
    const snapshot = await getDocFromServer(tesmorRef(user.uid, tesmorId));
    return snapshot.exists() && snapshot.data().status === TesmorStatus.COMPLETED;
  } catch (error) {
    console.error(`${TAG} Error reading whether the tesmor was processed:`, error);
    throw new TesmorReadError(error);
  }
}

/**
 * Whether the user's account holds the tesmor's document (a copy this machine keeps of it
 * counts). Rejects with `TesmorReadError` when neither the store nor that copy can say.
 */
export async function tesmorExists(tesmorId: string, user: User): Promise<boolean> {
  try {
    return (await getDoc(tesmorRef(user.uid, tesmorId))).exists();
  } catch (error) {
    console.error(`${TAG} Error reading whether the tesmor exists:`, error);
    throw new TesmorReadError(error);
  }
}
