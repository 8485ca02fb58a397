// Where a user's tesmors live in Firestore, and the signed-in user the calls act for.
import type { User } from "firebase/auth";
import { collection, doc } from "firebase/firestore";
import { auth, db } from "./firebaseApp";

export const TAG = "[TesmorStore]";

export function signedInUser(user?: User | null): User {
  const current = user ?? auth.currentUser;
  if (!current) throw new Error("No user is signed in");
  return current;
}

export const tesmorsRef = (uid: string) => collection(db, "users", uid, "tesmors");
export const tesmorRef = (uid: string, tesmorId: string) => doc(tesmorsRef(uid), tesmorId);
export const dataRef = (uid: string, tesmorId: string, name: string) =>
  doc(db, "users", uid, "tesmors", tesmorId, "data", name);
