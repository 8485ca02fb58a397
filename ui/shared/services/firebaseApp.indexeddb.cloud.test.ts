// A page whose IndexedDB opens but never finishes a request (as WebKit does when the page just
// left kept a transaction open): Auth still reports the signed-in user of the previous page
// load at once, from local storage, and keeps the session there.
import { deleteApp, initializeApp } from "firebase/app";
import { browserLocalPersistence, connectAuthEmulator, initializeAuth } from "firebase/auth";
import { signInNewUser } from "@/test-support/cloud/firebaseTest";
import { LEGACY_AUTH_DATABASE } from "./legacyAuthDatabase";

const apiKey = process.env.NEXT_PUBLIC_FIREBASE_API_KEY;
const sessionKey = `firebase:authUser:${apiKey}:[DEFAULT]`;

/** An IDBRequest stand-in that is answered with `type` (or never, without one). */
function request(result: unknown, type?: "success" | "error") {
  const target = new EventTarget() as EventTarget & Record<string, unknown>;
  Object.assign(target, { result, error: type === "error" ? new Error("refused") : null, readyState: "pending" });
  if (type) {
    setTimeout(() => {
      const handler = target[`on${type}`];
      if (typeof handler === "function") handler.call(target, new Event(type));
      target.dispatchEvent(new Event(type));
    }, 0);
  }
  return target;
}

/** An IndexedDB in which every database opens and no request on it is ever answered. */
function stalledIndexedDB() {
  const requests: string[] = [];
  const pending = (what: string) => {
    requests.push(what);
    return request(undefined);
  };
  const store = {
    put: () => pending("put"),
    get: () => pending("get"),
    delete: () => pending("delete"),
    getAll: () => pending("getAll"),
  };
  const db = {
    objectStoreNames: { contains: () => true },
    transaction: () => ({ objectStore: () => store, addEventListener: () => {}, removeEventListener: () => {} }),
    createObjectStore: () => store,
    addEventListener: () => {},
    close: () => {},
  };
  const opened: string[] = [];
  const factory = {
    open: (name: string) => {
      opened.push(name);
      return request(db, "success");
    },
    deleteDatabase: (name: string) => pending(`deleteDatabase ${name}`),
  };
  return { factory, requests, opened };
}

// The user of the previous page load, kept in local storage as the real page keeps it.
const previous = initializeApp({ apiKey, projectId: process.env.NEXT_PUBLIC_FIREBASE_PROJECT_ID }, "previous-page");
const previousAuth = initializeAuth(previous, { persistence: browserLocalPersistence });
connectAuthEmulator(previousAuth, `http://${process.env.NEXT_PUBLIC_FIREBASE_AUTH_EMULATOR_HOST}`, {
  disableWarnings: true,
});
const earlierUser = await signInNewUser(previousAuth);
const persisted = JSON.parse(localStorage.getItem(`firebase:authUser:${apiKey}:previous-page`)!);
await deleteApp(previous);
localStorage.clear();
localStorage.setItem(sessionKey, JSON.stringify({ ...persisted, appName: "[DEFAULT]" }));

const stalled = stalledIndexedDB();
vi.stubGlobal("indexedDB", stalled.factory);

const { auth } = await import("./firebaseApp");
const { waitForAuthUser } = await import("./authState");

it("reports the previous page's user without waiting on IndexedDB", async () => {
  const started = Date.now();
  const user = await waitForAuthUser();
  expect(user?.uid).toBe(earlierUser.uid);
  // Far below any wait on a database that never answers.
  expect(Date.now() - started).toBeLessThan(2000);
  expect(stalled.opened).not.toContain(LEGACY_AUTH_DATABASE);
});

it("keeps the session in local storage: a sign-in, a sign-out, another sign-in", async () => {
  const persistence = () =>
    (auth as unknown as { persistenceManager: { persistence: unknown } }).persistenceManager.persistence;
  const next = await signInNewUser(auth);
  expect(JSON.parse(localStorage.getItem(sessionKey)!)).toMatchObject({ uid: next.uid });
  await auth.signOut();
  expect(localStorage.getItem(sessionKey)).toBeNull();
  const last = await signInNewUser(auth);
  expect(JSON.parse(localStorage.getItem(sessionKey)!)).toMatchObject({ uid: last.uid });
  expect(persistence()).toBeInstanceOf(browserLocalPersistence as unknown as new () => unknown);
  expect(stalled.opened).not.toContain(LEGACY_AUTH_DATABASE);
});

it("removes the database where earlier builds kept the user, without waiting for it", () => {
  expect(stalled.requests).toContain(`deleteDatabase ${LEGACY_AUTH_DATABASE}`);
});
