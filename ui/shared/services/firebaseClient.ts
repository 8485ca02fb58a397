// The one Firebase app of the page, with its Firestore, Storage and Auth
// handles. The configuration values are build settings and are never logged.
import { getApps, initializeApp, type FirebaseApp } from "firebase/app";
import {
  browserLocalPersistence,
  connectAuthEmulator,
  getAuth,
  initializeAuth,
  onAuthStateChanged,
  setPersistence,
  type Auth,
  type User,
} from "firebase/auth";
import {
  collection,
  connectFirestoreEmulator,
  doc,
  getDocs,
  getFirestore,
  writeBatch,
  type DocumentReference,
  type Firestore,
  type WriteBatch,
} from "firebase/firestore";
import {
  connectStorageEmulator,
  deleteObject,
  getStorage,
  ref as storageRef,
  type FirebaseStorage,
} from "firebase/storage";
import { firebaseConfig as buildFirebaseConfig, firebaseEmulators } from "@/shared/config/build";
import { NOTES_LANGUAGE_KEY, TRANSCRIPT_LANGUAGE_KEY } from "@/shared/storage/keys";
import { boundHeartbeatHeader } from "./firebaseHeartbeat";

const firebaseConfig = buildFirebaseConfig();
const emulators = firebaseEmulators();

function splitHost(hostPort: string): [string, number] {
  const at = hostPort.lastIndexOf(":");
  return [hostPort.slice(0, at), Number(hostPort.slice(at + 1))];
}

const existing = getApps();
export const app: FirebaseApp = existing.length > 0 ? existing[0] : initializeApp(firebaseConfig);
if (existing.length === 0) boundHeartbeatHeader(app);

export const db: Firestore = getFirestore(app);
export const storage: FirebaseStorage = getStorage(app);

// Auth keeps the signed-in user in local storage alone, in every window. Local storage
// answers at once, so the first sign-in report never waits on IndexedDB (whose transactions
// WebKit can leave unfinished across a page load), and its storage events carry a sign-in or
// a sign-out to the other window. With IndexedDB listed first, each window's start moved the
// user out of local storage into IndexedDB and the provider moved it back: the other window,
// reading local storage in between, saw no user and signed out, and copies left in IndexedDB
// brought a signed-out user back at the next start.
function createAuth(): Auth {
  try {
    return initializeAuth(app, { persistence: browserLocalPersistence });
  } catch (error) {
    // Typically an Auth instance already made for this app with other options.
    console.error("[AUTH] Error initializing auth: ", error);
    const fallback = getAuth(app);
    setPersistence(fallback, browserLocalPersistence).catch((persistenceError) => {
      console.error("[AUTH] Error setting auth persistence: ", persistenceError);
    });
    return fallback;
  }
}

/** The database where earlier builds kept the signed-in user. */
export const LEGACY_AUTH_DATABASE = "firebaseLocalStorageDb";

// A user kept there by an earlier build is not read any more; its tokens should not stay on
// disk. Nothing waits for this.
function dropLegacyAuthDatabase(): void {
  try {
    if (typeof indexedDB !== "undefined") indexedDB.deleteDatabase(LEGACY_AUTH_DATABASE);
  } catch (error) {
    console.warn("[AUTH] Could not remove the old sign-in database:", error);
  }
}

export const auth: Auth = createAuth();
dropLegacyAuthDatabase();

if (emulators.auth) {
  connectAuthEmulator(auth, `http://${emulators.auth}`, { disableWarnings: true });
}
if (emulators.firestore) {
  const [host, port] = splitHost(emulators.firestore);
  connectFirestoreEmulator(db, host, port);
}
if (emulators.storage) {
  const [host, port] = splitHost(emulators.storage);
  connectStorageEmulator(storage, host, port);
}

/**
 * The signed-in user; before Firebase has reported the first sign-in state,
 * the user (or null) of that first report.
 */
export function waitForAuthUser(): Promise<User | null> {
  if (auth.currentUser) return Promise.resolve(auth.currentUser);
  return new Promise((resolve) => {
    const unsubscribe = onAuthStateChanged(auth, (user) => {
      unsubscribe();
      resolve(user);
    });
  });
}

/** Storage path of a tesmor's audio. */
export function tesmorAudioPath(uid: string, tesmorId: string): string {
  return `${uid}/savedTesmors/${tesmorId}.m4a`;
}

/** Firestore caps a batch at 500 writes; stay well below it. */
export const MAX_DELETIONS_PER_BATCH = 450;

/**
 * Deletes every document of the signed-in user and their audio files.
 * Batches are committed together; one that fails rejects the call, but those
 * already committed (and audio already removed) stay deleted.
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

    const tesmors = await getDocs(collection(db, "users", uid, "tesmors"));
    for (const tesmor of tesmors.docs) {
      const data = await getDocs(collection(tesmor.ref, "data"));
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

    window.localStorage.removeItem(TRANSCRIPT_LANGUAGE_KEY);
    window.localStorage.removeItem(NOTES_LANGUAGE_KEY);
  } catch (error) {
    console.error("[FirebaseClient] Error deleting user data:", error);
    throw error;
  }
}
