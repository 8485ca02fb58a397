// The signed-in user once Firebase has said who it is.
import { onAuthStateChanged, type User } from "firebase/auth";
import { auth } from "./firebaseApp";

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
