// The one Firebase app of the page, with its Firestore, Storage and Auth
// handles. The configuration values are build settings and are never logged.
import { getApps, initializeApp, type FirebaseApp } from "firebase/app";
import {
  browserLocalPersistence,
  connectAuthEmulator,
  getAuth,
  indexedDBLocalPersistence,
  initializeAuth,
  onAuthStateChanged,
  setPersistence,
  type Auth,
  type Persistence,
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

const firebaseConfig = buildFirebaseConfig();
const emulators = firebaseEmulators();

function splitHost(hostPort: string): [string, number] {
  const at = hostPort.lastIndexOf(":");
  return [hostPort.slice(0, at), Number(hostPort.slice(at + 1))];
}

const existing = getApps();
export const app: FirebaseApp = existing.length > 0 ? existing[0] : initializeApp(firebaseConfig);

export const db: Firestore = getFirestore(app);
export const storage: FirebaseStorage = getStorage(app);

/** How long one IndexedDB call of Auth may take before the page gives up on IndexedDB. */
export const INDEXED_DB_TIMEOUT_MS = 3000;

export const INDEXED_DB_STALLED_MESSAGE = `[AUTH] IndexedDB did not answer within ${INDEXED_DB_TIMEOUT_MS} ms; the sign-in is kept in local storage`;

// The calls Auth makes on a persistence (not in the SDK's public types).
interface PersistenceCalls {
  _isAvailable(): Promise<boolean>;
  _get(key: string): Promise<unknown>;
  _set(key: string, value: unknown): Promise<void>;
  _remove(key: string): Promise<void>;
  _poll(): Promise<string[]>;
}
const IndexedDBPersistence = indexedDBLocalPersistence as unknown as new () => PersistenceCalls;

// WebKit can leave a transaction of the page just left unfinished; the next page's
// transactions on the same store then never end, and Auth, which waits for them before its
// first report, would never report the user. Each call is bounded here: once one has not
// answered in time, IndexedDB counts as unavailable for the rest of the page, and Auth falls
// back to local storage, the next entry of its list.
class BoundedIndexedDBPersistence extends IndexedDBPersistence {
  static type = "LOCAL";
  private stalled = false;

  private bounded<T>(call: () => Promise<T>): Promise<T> {
    if (this.stalled) return Promise.reject(new Error("IndexedDB is not answering"));
    return new Promise<T>((resolve, reject) => {
      const timer = setTimeout(() => {
        if (!this.stalled) console.warn(INDEXED_DB_STALLED_MESSAGE);
        this.stalled = true;
        reject(new Error("IndexedDB is not answering"));
      }, INDEXED_DB_TIMEOUT_MS);
      call().then(
        (value) => {
          clearTimeout(timer);
          resolve(value);
        },
        (error) => {
          clearTimeout(timer);
          reject(error);
        },
      );
    });
  }

  _isAvailable() {
    return this.bounded(() => super._isAvailable()).catch(() => false);
  }
  _get(key: string) {
    return this.bounded(() => super._get(key));
  }
  _set(key: string, value: unknown) {
    return this.bounded(() => super._set(key, value));
  }
  _remove(key: string) {
    return this.bounded(() => super._remove(key));
  }
  _poll() {
    return this.bounded(() => super._poll()).catch(() => []);
  }
}

/** IndexedDB as Auth's persistence, with every call bounded by `INDEXED_DB_TIMEOUT_MS`. */
export const boundedIndexedDBPersistence = BoundedIndexedDBPersistence as unknown as Persistence;

function createAuth(): Auth {
  try {
    return initializeAuth(app, { persistence: [boundedIndexedDBPersistence, browserLocalPersistence] });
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

export const auth: Auth = createAuth();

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

    window.localStorage.removeItem("transcriptLanguage");
    window.localStorage.removeItem("notesLanguage");
  } catch (error) {
    console.error("[FirebaseClient] Error deleting user data:", error);
    throw error;
  }
}
