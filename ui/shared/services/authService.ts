// Firebase Authentication as the sign-in context uses it: the state listener,
// credentials from the callback tokens, the browser pop-ups, sign-out, and
// the user document of a new user.
import {
  browserLocalPersistence,
  deleteUser,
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
import { auth, db } from "./firebaseApp";
import { endSavedUserCheck } from "./savedSignIn";

export { authErrorCode, describeAuthError, isNewUser, NEW_USER_WINDOW_MS } from "./authHelpers";
export { onSignedOutByCheck } from "./savedSignIn";

export { auth };
export type { User };

/** Firebase's provider id for Sign in with Apple. */
export const APPLE_PROVIDER_ID = "apple.com";

/** Firebase's provider id for Google sign-in. */
const GOOGLE_PROVIDER_ID = "google.com";

/** Calls the handler with the current user at once, then at every change. */
export function watchAuthState(handler: (user: User | null) => void): Unsubscribe {
  return onAuthStateChanged(auth, handler);
}

export function setLocalPersistence(): Promise<void> {
  return setPersistence(auth, browserLocalPersistence);
}

/** A Google ID token with its nonce claim: Firebase takes it with the raw nonce of that digest. */
export function signInWithGoogleIdToken(idToken: string, rawNonce: string): Promise<UserCredential> {
  return signInWithCredential(auth, new OAuthProvider(GOOGLE_PROVIDER_ID).credential({ idToken, rawNonce }));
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
  endSavedUserCheck();
  return signOut(auth);
}

/** Deletes the sign-in account itself; Firebase may ask for a recent sign-in first. */
export function deleteFirebaseUser(user: User): Promise<void> {
  endSavedUserCheck();
  return deleteUser(user);
}

/** Writes the e-mail address into `users/{uid}`, keeping the fields already there. */
export function saveUserEmail(uid: string, email: string): Promise<void> {
  return setDoc(doc(db, "users", uid), { email }, { merge: true });
}
