// A window starting beside another one (the mini window beside the main window) shares its
// local storage and IndexedDB. The other window reads the signed-in user from local storage
// whenever it hears of a change: the start must leave it there, from the first line of the
// client to the provider's persistence call, or the other window signs out.
import "fake-indexeddb/auto";
import { deleteApp, initializeApp } from "firebase/app";
import { browserLocalPersistence, connectAuthEmulator, initializeAuth, setPersistence } from "firebase/auth";
import { signInNewUser } from "@/test-support/cloud/firebaseTest";

const apiKey = process.env.NEXT_PUBLIC_FIREBASE_API_KEY;
const sessionKey = `firebase:authUser:${apiKey}:[DEFAULT]`;

// The other window's user, kept in local storage as the real page keeps it.
const other = initializeApp({ apiKey, projectId: process.env.NEXT_PUBLIC_FIREBASE_PROJECT_ID }, "other-window");
const otherAuth = initializeAuth(other, { persistence: browserLocalPersistence });
connectAuthEmulator(otherAuth, `http://${process.env.NEXT_PUBLIC_FIREBASE_AUTH_EMULATOR_HOST}`, {
  disableWarnings: true,
});
const signedIn = await signInNewUser(otherAuth);
const persisted = JSON.parse(localStorage.getItem(`firebase:authUser:${apiKey}:other-window`)!);
await deleteApp(other);
localStorage.clear();
localStorage.setItem(sessionKey, JSON.stringify({ ...persisted, appName: "[DEFAULT]" }));

// Every moment of the start at which the other window would have found no user.
const gone: string[] = [];
const removeItem = Storage.prototype.removeItem;
Storage.prototype.removeItem = function (key: string) {
  removeItem.call(this, key);
  if (key === sessionKey) gone.push("removed");
};

const { auth } = await import("./firebaseApp");
const { waitForAuthUser } = await import("./authState");

it("leaves the other window's user in local storage through the whole start", async () => {
  const user = await waitForAuthUser();
  expect(user?.uid).toBe(signedIn.uid);
  // What the sign-in provider does when it attaches its listener.
  await setPersistence(auth, browserLocalPersistence);
  expect(gone).toEqual([]);
  expect(JSON.parse(localStorage.getItem(sessionKey)!)).toMatchObject({ uid: signedIn.uid });
});
