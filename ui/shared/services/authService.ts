// Firebase Authentication as the sign-in context uses it: the state listener,
// credentials from the callback tokens, the browser pop-ups, sign-out, and
// the user document of a new user.
import {
  browserLocalPersistence,
  fetchSignInMethodsForEmail,
  GoogleAuthProvider,
  OAuthProvider,
  onAuthStateChanged,
  setPersistence,
  signInWithCredential,
  signInWithPopup,
  signOut,
  type Unsubscribe,
  type User,
  type UserCredential,
} from "firebase/auth";
import { doc, setDoc } from "firebase/firestore";
import { auth, db } from "./firebaseClient";

export { auth };
export type { User };

/** Firebase's provider id for Sign in with Apple. */
export const APPLE_PROVIDER_ID = "apple.com";

/** A user whose first and latest sign-in are closer than this is new. */
export const NEW_USER_WINDOW_MS = 5000;

/** Calls the handler with the current user at once, then at every change. */
export function watchAuthState(handler: (user: User | null) => void): Unsubscribe {
  return onAuthStateChanged(auth, handler);
}

export function setLocalPersistence(): Promise<void> {
  return setPersistence(auth, browserLocalPersistence);
}

export function signInWithGoogleIdToken(idToken: string): Promise<UserCredential> {
  return signInWithCredential(auth, GoogleAuthProvider.credential(idToken));
}

export function signInWithAppleIdToken(idToken: string, rawNonce: string | null): Promise<UserCredential> {
  const provider = new OAuthProvider(APPLE_PROVIDER_ID);
  const credential = rawNonce ? provider.credential({ idToken, rawNonce }) : provider.credential({ idToken });
  return signInWithCredential(auth, credential);
}

export function signInWithGooglePopup(): Promise<UserCredential> {
  const provider = new GoogleAuthProvider();
  provider.addScope("email");
  provider.addScope("profile");
  provider.setCustomParameters({ prompt: "select_account" });
  return signInWithPopup(auth, provider);
}

export function signInWithApplePopup(nonceDigest: string): Promise<UserCredential> {
  const provider = new OAuthProvider(APPLE_PROVIDER_ID);
  provider.addScope("name");
  provider.addScope("email");
  provider.setCustomParameters({ nonce: nonceDigest });
  return signInWithPopup(auth, provider);
}

export function signInMethodsForEmail(email: string): Promise<string[]> {
  return fetchSignInMethodsForEmail(auth, email);
}

export function signOutOfFirebase(): Promise<void> {
  return signOut(auth);
}

/** Writes the e-mail address into `users/{uid}`, keeping the fields already there. */
export function saveUserEmail(uid: string, email: string): Promise<void> {
  return setDoc(doc(db, "users", uid), { email }, { merge: true });
}

// Firebase's own millisecond fields; the public time texts have whole seconds only.
interface MetadataMillis {
  createdAt?: string | number;
  lastLoginAt?: string | number;
}

function millis(precise: string | number | undefined, text: string | undefined): number | null {
  if (precise !== undefined && precise !== "" && Number.isFinite(Number(precise))) return Number(precise);
  if (!text) return null;
  const parsed = Date.parse(text);
  return Number.isNaN(parsed) ? null : parsed;
}

/**
 * true: new (first and latest sign-in less than 5000 ms apart); false: not
 * new; null: a time is missing, nothing is decided.
 */
export function isNewUser(metadata: User["metadata"] | undefined): boolean | null {
  if (!metadata) return null;
  const precise = metadata as User["metadata"] & MetadataMillis;
  const created = millis(precise.createdAt, metadata.creationTime);
  const lastSignIn = millis(precise.lastLoginAt, metadata.lastSignInTime);
  if (created === null || lastSignIn === null) return null;
  return Math.abs(lastSignIn - created) < NEW_USER_WINDOW_MS;
}

/** The Firebase error code of a failure, or "". */
export function authErrorCode(error: unknown): string {
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === "string" ? code : "";
}

/**
 * A failure as diagnostics may show it: its code or kind only, since the
 * messages of credential calls can quote what they were given.
 */
export function describeAuthError(error: unknown): string {
  const code = authErrorCode(error);
  if (code) return code;
  if (error instanceof Error) return error.name;
  return typeof error === "string" ? "error" : "unknown error";
}
