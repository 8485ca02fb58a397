// The Auth instance keeps the session in local storage (the page has no
// IndexedDB here), so a new page load finds the user of the previous one.
import { deleteApp, initializeApp } from "firebase/app";
import { browserLocalPersistence, connectAuthEmulator, initializeAuth, signOut } from "firebase/auth";
import { signInNewUser } from "@/test-support/cloud/firebaseTest";

const apiKey = process.env.NEXT_PUBLIC_FIREBASE_API_KEY;
const sessionKey = (appName: string) => `firebase:authUser:${apiKey}:${appName}`;

// "The previous page load": a user signs in and is persisted, under the
// default app's key as the real page would have stored it.
const previous = initializeApp({ apiKey, projectId: process.env.NEXT_PUBLIC_FIREBASE_PROJECT_ID }, "previous-page");
const previousAuth = initializeAuth(previous, { persistence: browserLocalPersistence });
connectAuthEmulator(previousAuth, `http://${process.env.NEXT_PUBLIC_FIREBASE_AUTH_EMULATOR_HOST}`, {
  disableWarnings: true,
});
const earlierUser = await signInNewUser(previousAuth);
const persisted = JSON.parse(localStorage.getItem(sessionKey("previous-page"))!);
await deleteApp(previous);
localStorage.clear();
localStorage.setItem(sessionKey("[DEFAULT]"), JSON.stringify({ ...persisted, appName: "[DEFAULT]" }));

// The SDK reports the restored user once its start-up check has been answered: hold that answer
// until the load has been looked at, so the first report cannot come before it.
const realFetch = globalThis.fetch;
let answer!: () => void;
const answered = new Promise<void>((resolve) => (answer = resolve));
globalThis.fetch = async (input, init) => {
  await answered;
  return realFetch(input, init);
};
const { auth } = await import("./firebaseApp");
const { waitForAuthUser } = await import("./authState");
const currentUserAtLoad = auth.currentUser;
globalThis.fetch = realFetch;
answer();

it("waitForAuthUser answers the restored user of Firebase's first report", async () => {
  expect(currentUserAtLoad).toBeNull();
  const user = await waitForAuthUser();
  expect(user?.uid).toBe(earlierUser.uid);
});

it("a sign-in is kept in local storage", async () => {
  const user = await signInNewUser(auth);
  expect(JSON.parse(localStorage.getItem(sessionKey("[DEFAULT]"))!)).toMatchObject({ uid: user.uid });
});

describe("waitForAuthUser", () => {
  it("answers the signed-in user, or null when signed out", async () => {
    const user = await signInNewUser(auth);
    expect((await waitForAuthUser())?.uid).toBe(user.uid);
    await signOut(auth);
    expect(await waitForAuthUser()).toBeNull();
  });
});
