// A page whose IndexedDB opens but never finishes a transaction (as WebKit does when the page
// just left kept one open): Auth still reports the signed-in user, from local storage.
import { deleteApp, initializeApp } from "firebase/app";
import { browserLocalPersistence, connectAuthEmulator, initializeAuth } from "firebase/auth";
import { signInNewUser } from "@/test-support/cloud/firebaseTest";

const apiKey = process.env.NEXT_PUBLIC_FIREBASE_API_KEY;
const sessionKey = `firebase:authUser:${apiKey}:[DEFAULT]`;

const AUTH_DB = "firebaseLocalStorageDb";

/** An IDBRequest stand-in that is answered with `type` (or never, without one). */
function request(result: unknown, type?: "success" | "error") {
  const target = new EventTarget() as EventTarget & Record<string, unknown>;
  Object.assign(target, { result, error: type === "error" ? new Error("refused") : null });
  if (type) {
    setTimeout(() => {
      const handler = target[`on${type}`];
      if (typeof handler === "function") handler.call(target, new Event(type));
      target.dispatchEvent(new Event(type));
    }, 0);
  }
  return target;
}

/**
 * An IndexedDB in which Auth's database opens and no request on it is ever answered; other
 * databases (Firebase's heartbeat) fail to open, so that only Auth meets the stall.
 */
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
    transaction: () => ({ objectStore: () => store }),
    createObjectStore: () => store,
    close: () => {},
  };
  const factory = {
    open: (name: string) => (name === AUTH_DB ? request(db, "success") : request(undefined, "error")),
    deleteDatabase: () => request(undefined, "success"),
  };
  return { factory, requests };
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
const warnings: unknown[][] = [];
console.warn = (...args: unknown[]) => void warnings.push(args);

const client = await import("./firebaseClient");

it("reports the previous page's user once IndexedDB has not answered in time, and says so once", async () => {
  const started = Date.now();
  const user = await client.waitForAuthUser();
  expect(user?.uid).toBe(earlierUser.uid);
  expect(stalled.requests.length).toBeGreaterThan(0);
  expect(Date.now() - started).toBeGreaterThanOrEqual(client.INDEXED_DB_TIMEOUT_MS - 100);
  expect(warnings.filter(([text]) => text === client.INDEXED_DB_STALLED_MESSAGE)).toHaveLength(1);
});

it("keeps the session in local storage: a sign-in, a sign-out, another sign-in", async () => {
  const persistence = () =>
    (client.auth as unknown as { persistenceManager: { persistence: unknown } }).persistenceManager.persistence;
  const asked = stalled.requests.length;
  const next = await signInNewUser(client.auth);
  expect(JSON.parse(localStorage.getItem(sessionKey)!)).toMatchObject({ uid: next.uid });
  await client.auth.signOut();
  expect(localStorage.getItem(sessionKey)).toBeNull();
  const last = await signInNewUser(client.auth);
  expect(JSON.parse(localStorage.getItem(sessionKey)!)).toMatchObject({ uid: last.uid });
  expect(persistence()).toBeInstanceOf(browserLocalPersistence as unknown as new () => unknown);
  // Once stalled, the page asks IndexedDB nothing more.
  expect(stalled.requests.length).toBe(asked);
});
