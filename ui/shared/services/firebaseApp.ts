// The one Firebase app of the page, with its Firestore, Storage and Auth handles, pointed at
// the local emulators when the build names them. The configuration values are build settings
// and are never logged.
import { getApps, initializeApp, type FirebaseApp } from "firebase/app";
import {
  browserLocalPersistence,
  connectAuthEmulator,
  getAuth,
  initializeAuth,
  setPersistence,
  type Auth,
} from "firebase/auth";
import { connectFirestoreEmulator, getFirestore, type Firestore } from "firebase/firestore";
import { connectStorageEmulator, getStorage, type FirebaseStorage } from "firebase/storage";
import { firebaseConfig as buildFirebaseConfig, firebaseEmulators } from "@/shared/config/build";
import { boundHeartbeatHeader } from "./firebaseHeartbeat";
import { dropLegacyAuthDatabase } from "./legacyAuthDatabase";
import { boundSavedUserCheck } from "./savedSignIn";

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

export const auth: Auth = createAuth();
boundSavedUserCheck(auth);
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
