// Reads and writes of a user's tesmors and user document. Reads that feed a
// screen log and return an empty value, except that a read the store did not
// answer is never passed off as a missing document; writes log and rethrow.
import type { User } from "firebase/auth";
import {
  addDoc,
  collection,
  doc,
  getDoc,
  getDocs,
  onSnapshot,
  orderBy,
  query,
  serverTimestamp,
  setDoc,
  Timestamp,
  updateDoc,
  writeBatch,
  type DocumentData,
  type Unsubscribe,
} from "firebase/firestore";
import { APP_VERSION } from "@/shared/config/build";
import { auth, db, waitForAuthUser } from "./firebaseClient";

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

export interface CalendarTokens {
  access_token: string;
  refresh_token?: string;
  expires_at?: Date;
  updated_at?: Date;
}

export interface FeedbackTesmorDetails {
  id?: string;
  title?: string;
}

const TAG = "[TesmorStore]";

function signedInUser(user?: User | null): User {
  const current = user ?? auth.currentUser;
  if (!current) throw new Error("No user is signed in");
  return current;
}

async function calendarUser(user?: User | null): Promise<User> {
  const current = user ?? (await waitForAuthUser());
  if (!current) throw new Error("No user is signed in");
  return current;
}

const tesmorRef = (uid: string, tesmorId: string) => doc(db, "users", uid, "tesmors", tesmorId);
const dataRef = (uid: string, tesmorId: string, name: string) =>
  doc(db, "users", uid, "tesmors", tesmorId, "data", name);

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
  constructor(cause: unknown) {
    super("The tesmor could not be read", { cause });
    this.name = "TesmorReadError";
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

function isListable(data: DocumentData): boolean {
  return (
    nonEmptyString(data.id) &&
    nonEmptyString(data.name) &&
    isStoredDate(data.dateCreated) &&
    typeof data.durationInSeconds === "number" &&
    nonEmptyString(data.tesmorType)
  );
}

/** Every complete tesmor of the user, in the store's order. */
export async function fetchTesmorsDisplayDataList(user?: User | null): Promise<TesmorDisplayData[]> {
  try {
    const { uid } = signedInUser(user);
    const snapshot = await getDocs(collection(db, "users", uid, "tesmors"));
    return snapshot.docs
      .map((entry) => entry.data())
      .filter(isListable)
      .map((data) => toDisplayData(data.id, data));
  } catch (error) {
    console.error(`${TAG} Error fetching tesmors list:`, error);
    throw error;
  }
}

// A live list keys tesmors by their document id, so the id field is not required.
function isWatchable(data: DocumentData): boolean {
  return (
    nonEmptyString(data.name) &&
    isStoredDate(data.dateCreated) &&
    typeof data.durationInSeconds === "number" &&
    nonEmptyString(data.tesmorType)
  );
}

/**
 * Follows the user's complete tesmors, newest first; `onList` gets every new
 * list, `onError` a listener failure. Answers the function that stops it.
 */
export function watchTesmorsDisplayDataList(
  uid: string,
  onList: (tesmors: TesmorDisplayData[]) => void,
  onError: (error: Error) => void,
): Unsubscribe {
  const ordered = query(collection(db, "users", uid, "tesmors"), orderBy("dateCreated", "desc"));
  return onSnapshot(
    ordered,
    (snapshot) => {
      onList(
        snapshot.docs
          .filter((entry) => isWatchable(entry.data()))
          .map((entry) => toDisplayData(entry.id, entry.data())),
      );
    },
    (error) => {
      console.error(`${TAG} Error listening for tesmors:`, error);
      onError(error);
    },
  );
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
    const ref = doc(collection(db, "users", uid, "tesmors"));
    onReference?.(ref.id);
    await setDoc(ref, {
      id: ref.id,
      name: "",
      emoji: fields.emoji,
      dateCreated: new Date(),
      durationInSeconds: 0,
      tesmorType: fields.tesmorType,
      status: fields.status,
    });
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
    await setDoc(tesmorRef(uid, tesmorId), { status: TesmorStatus.PROCESSING, durationInSeconds }, { merge: true });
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

/** Sets the final name of a tesmor being processed (an empty name is allowed). */
export async function saveTesmorName(tesmorId: string, name: string, user?: User | null): Promise<void> {
  try {
    const { uid } = signedInUser(user);
    await setDoc(tesmorRef(uid, tesmorId), { name }, { merge: true });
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
    await setDoc(tesmorRef(uid, tesmorId), { status: TesmorStatus.ERROR, error: { type, message } }, { merge: true });
  } catch (error) {
    console.error(`${TAG} Error marking the tesmor failed:`, error);
    throw error;
  }
}

/** The data documents of a tesmor, in the order they are deleted. */
export const TESMOR_DATA_DOCUMENTS = ["noteData", "transcriptData", "chatMessages", "userNotes"] as const;

/** Deletes a tesmor and its data documents in one batch; its stored audio stays. */
export async function deleteTesmorDocuments(tesmorId: string, user?: User | null): Promise<void> {
  try {
    const { uid } = signedInUser(user);
    const batch = writeBatch(db);
    for (const name of TESMOR_DATA_DOCUMENTS) batch.delete(dataRef(uid, tesmorId, name));
    batch.delete(tesmorRef(uid, tesmorId));
    await batch.commit();
  } catch (error) {
    console.error(`${TAG} Error deleting the tesmor:`, error);
    throw error;
  }
}

/** Renames an existing tesmor; the caller reports a failure. */
export async function updateTesmorName(tesmorId: string, name: string, user?: User | null): Promise<void> {
  const { uid } = signedInUser(user);
  await updateDoc(tesmorRef(uid, tesmorId), { name });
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

/** Turns the tesmor's web link on or off; the caller reports a failure. */
export async function updateLinkSharing(tesmorId: string, enabled: boolean, user?: User | null): Promise<void> {
  const { uid } = signedInUser(user);
  await updateDoc(tesmorRef(uid, tesmorId), { isLinkEnabled: enabled });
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
    await setDoc(dataRef(uid, tesmorId, name), fields, { merge: true });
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

const timestampToDate = (value: unknown): Date | undefined =>
  value && typeof (value as Timestamp).toDate === "function" ? (value as Timestamp).toDate() : undefined;

export async function getStoredCalendarTokens(user?: User | null): Promise<CalendarTokens | null> {
  try {
    const { uid } = await calendarUser(user);
    const snapshot = await getDoc(doc(db, "users", uid));
    const tokens = snapshot.exists() ? snapshot.data().calendar_tokens : null;
    if (!tokens) return null;
    const result: CalendarTokens = { ...tokens };
    const expiresAt = timestampToDate(tokens.expires_at);
    const updatedAt = timestampToDate(tokens.updated_at);
    if (expiresAt) result.expires_at = expiresAt;
    if (updatedAt) result.updated_at = updatedAt;
    return result;
  } catch (error) {
    console.error(`${TAG} Error reading calendar tokens:`, error);
    return null;
  }
}

/**
 * Stores new calendar tokens. The merge goes key by key inside the map, so a
 * refresh token or expiry left out here keeps its earlier value.
 */
export async function setStoredCalendarTokens(
  accessToken: string,
  refreshToken?: string | null,
  expiresIn?: number | null,
  user?: User | null,
): Promise<void> {
  try {
    const { uid } = await calendarUser(user);
    const now = Date.now();
    const tokens: Record<string, unknown> = { access_token: accessToken, updated_at: new Date(now) };
    if (refreshToken) tokens.refresh_token = refreshToken;
    if (expiresIn) tokens.expires_at = new Date(now + expiresIn * 1000);
    await setDoc(doc(db, "users", uid), { calendar_tokens: tokens }, { merge: true });
  } catch (error) {
    console.error(`${TAG} Error storing calendar tokens:`, error);
    throw error;
  }
}

export async function clearStoredCalendarTokens(user?: User | null): Promise<void> {
  try {
    const { uid } = await calendarUser(user);
    await setDoc(doc(db, "users", uid), { calendar_tokens: null }, { merge: true });
  } catch (error) {
    console.error(`${TAG} Error clearing calendar tokens:`, error);
    throw error;
  }
}

export async function submitFeedback(
  feedbackText: string,
  tesmorDetails?: FeedbackTesmorDetails | null,
  tesmorsText?: string,
  user?: User | null,
): Promise<void> {
  try {
    const current = signedInUser(user);
    await addDoc(collection(db, "feedback"), {
      userEmail: current.email || "unknown",
      userId: current.uid,
      tesmorsId: tesmorDetails?.id || "",
      tesmorTitle: tesmorDetails?.title || "",
      timestamp: serverTimestamp(),
      feedbackText,
      tesmorsText: tesmorsText || "",
      version: APP_VERSION,
      platform: "desktop",
      browserInfo: navigator.userAgent,
    });
  } catch (error) {
    console.error(`${TAG} Error submitting feedback:`, error);
    throw error;
  }
}
