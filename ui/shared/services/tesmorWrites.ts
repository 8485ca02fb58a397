// Writes of a user's tesmors and their data documents. Each is kept on this machine first
// (keptWrites) and answers once kept, not when the store has it: nothing the user typed or
// recorded waits on the network. They reject only when there is no user or the write could
// not be kept (NotKeptError); callers that must know the store has it wait on tesmorStored.
import type { User } from "firebase/auth";
import { doc, type DocumentData } from "firebase/firestore";
import { keepWrites, type KeptChange } from "./keptWrites";
import { signedInUser, TAG, tesmorsRef } from "./tesmorRefs";
import { TesmorStatus, type ChatMessage, type TesmorErrorType } from "./tesmorTypes";

const tesmorPath = (uid: string, tesmorId: string) => `users/${uid}/tesmors/${tesmorId}`;
const dataPath = (uid: string, tesmorId: string, name: string) => `${tesmorPath(uid, tesmorId)}/data/${name}`;

/** Keeps the changes for the signed-in user and sends them; answers `stored`. */
function keep(user: User | null | undefined, changes: KeptChange[]): Promise<void> {
  return keepWrites(signedInUser(user), changes).stored;
}

// A new tesmor document under an id the store picks when the reference is made, before the write;
// `onReference` gets that id at once, so a caller can hold it while the write is under way.
async function createTesmor(
  fields: { emoji: string; tesmorType: string; status: TesmorStatus },
  what: string,
  user?: User | null,
  onReference?: (id: string) => void,
): Promise<string> {
  try {
    const { uid } = signedInUser(user);
    const ref = doc(tesmorsRef(uid));
    onReference?.(ref.id);
    keep(user, [
      {
        path: tesmorPath(uid, ref.id),
        op: "set",
        fields: {
          id: ref.id,
          name: "",
          emoji: fields.emoji,
          dateCreated: new Date(),
          durationInSeconds: 0,
          tesmorType: fields.tesmorType,
          status: fields.status,
        },
      },
    ]);
    return ref.id;
  } catch (error) {
    console.error(`${TAG} Error creating the ${what}'s tesmor:`, error);
    throw error;
  }
}

/** Emoji of a recorded meeting (studio microphone). */
export const RECORDING_TESMOR_EMOJI = "\u{1F399}\u{FE0F}";

/**
 * Writes the document of a meeting that starts recording now and answers its
 * id, which `onReference` gets before the write. The name is written later,
 * during processing.
 */
export function createRecordingTesmor(user?: User | null, onReference?: (id: string) => void): Promise<string> {
  return createTesmor(
    { emoji: RECORDING_TESMOR_EMOJI, tesmorType: "audioRecording", status: TesmorStatus.RECORDING },
    "recording",
    user,
    onReference,
  );
}

/** A recorded meeting has stopped: it waits for processing and has its length. */
export async function markTesmorRecorded(
  tesmorId: string,
  durationInSeconds: number,
  user?: User | null,
): Promise<void> {
  try {
    const { uid } = signedInUser(user);
    keep(user, [
      { path: tesmorPath(uid, tesmorId), op: "merge", fields: { status: TesmorStatus.PROCESSING, durationInSeconds } },
    ]);
  } catch (error) {
    console.error(`${TAG} Error marking the tesmor recorded:`, error);
    throw error;
  }
}

/** Emoji of an uploaded audio file (musical note). */
export const UPLOAD_TESMOR_EMOJI = "\u{1F3B5}";

/** Writes the document of an audio file chosen for processing and answers its id. */
export function createUploadTesmor(user?: User | null): Promise<string> {
  return createTesmor(
    { emoji: UPLOAD_TESMOR_EMOJI, tesmorType: "audioUpload", status: TesmorStatus.PROCESSING },
    "upload",
    user,
  );
}

/**
 * Sets the final name of a tesmor being processed (an empty name is allowed). A merge: it
 * writes the document even when it is missing.
 */
export async function mergeTesmorName(tesmorId: string, name: string, user?: User | null): Promise<void> {
  try {
    const { uid } = signedInUser(user);
    keep(user, [{ path: tesmorPath(uid, tesmorId), op: "merge", fields: { name } }]);
  } catch (error) {
    console.error(`${TAG} Error saving the tesmor's name:`, error);
    throw error;
  }
}

/** Marks a tesmor whose processing failed on this machine. */
export async function markTesmorFailed(
  tesmorId: string,
  type: TesmorErrorType,
  message: string,
  user?: User | null,
): Promise<void> {
  try {
    const { uid } = signedInUser(user);
    keep(user, [
      {
        path: tesmorPath(uid, tesmorId),
        op: "merge",
        fields: { status: TesmorStatus.ERROR, error: { type, message } },
      },
    ]);
  } catch (error) {
    console.error(`${TAG} Error marking the tesmor failed:`, error);
    throw error;
  }
}

/** The data documents of a tesmor, in the order they are deleted. */
export const TESMOR_DATA_DOCUMENTS = ["noteData", "transcriptData", "chatMessages", "userNotes"] as const;

/**
 * Deletes a tesmor and its data documents in one batch, in place of anything of theirs still
 * kept; its stored audio stays.
 */
export async function deleteTesmorDocuments(tesmorId: string, user?: User | null): Promise<void> {
  try {
    const { uid } = signedInUser(user);
    keep(user, [
      ...TESMOR_DATA_DOCUMENTS.map((name): KeptChange => ({ path: dataPath(uid, tesmorId, name), op: "delete" })),
      { path: tesmorPath(uid, tesmorId), op: "delete" },
    ]);
  } catch (error) {
    console.error(`${TAG} Error deleting the tesmor:`, error);
    throw error;
  }
}

/**
 * Renames an existing tesmor (a missing one is not written: the store refuses it). Answers
 * `stored` once kept, which settles when the store has it; the caller reports a failure.
 */
export async function updateTesmorName(
  tesmorId: string,
  name: string,
  user?: User | null,
): Promise<{ stored: Promise<void> }> {
  const { uid } = signedInUser(user);
  return { stored: keep(user, [{ path: tesmorPath(uid, tesmorId), op: "update", fields: { name } }]) };
}

/**
 * Turns the tesmor's web link on or off. Answers once kept, with `stored`, which settles when the
 * store has it (a missing tesmor is refused: not-found, and the user is told as for every refusal).
 */
export async function updateLinkSharing(
  tesmorId: string,
  enabled: boolean,
  user?: User | null,
): Promise<{ stored: Promise<void> }> {
  const { uid } = signedInUser(user);
  return {
    stored: keep(user, [{ path: tesmorPath(uid, tesmorId), op: "update", fields: { isLinkEnabled: enabled } }]),
  };
}

async function mergeData(
  what: string,
  tesmorId: string,
  name: string,
  fields: DocumentData,
  user?: User | null,
): Promise<void> {
  try {
    const { uid } = signedInUser(user);
    keep(user, [{ path: dataPath(uid, tesmorId, name), op: "merge", fields }]);
  } catch (error) {
    console.error(`${TAG} Error saving ${what}:`, error);
    throw error;
  }
}

export function saveNoteText(tesmorId: string, text: string, user?: User | null): Promise<void> {
  return mergeData("note text", tesmorId, "noteData", { noteText: text }, user);
}

export function saveUserNotes(tesmorId: string, markdown: string, user?: User | null): Promise<void> {
  return mergeData("user notes", tesmorId, "userNotes", { noteMD: markdown }, user);
}

export function saveChatMessages(tesmorId: string, messages: ChatMessage[], user?: User | null): Promise<void> {
  return mergeData("chat messages", tesmorId, "chatMessages", { messages }, user);
}
