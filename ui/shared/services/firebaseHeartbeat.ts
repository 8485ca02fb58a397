// Auth waits for Firebase's usage header before every request it sends, and the header is read
// from IndexedDB. WebKit now and then leaves an IndexedDB open unanswered after a page load; the
// sign-in request then waited with it and failed after 30 s as a network error. The header is
// only usage counting: when it is not ready within a moment, the request goes without it.
import * as firebaseApp from "firebase/app";
import type { FirebaseApp } from "firebase/app";

export const HEARTBEAT_HEADER_WAIT_MS = 1000;

interface HeartbeatService {
  getHeartbeatsHeader(): Promise<string>;
}

function isHeartbeatService(value: unknown): value is HeartbeatService {
  return typeof (value as HeartbeatService | null)?.getHeartbeatsHeader === "function";
}

type ProviderLookup = (app: FirebaseApp, name: "heartbeat") => { getImmediate(options: { optional: true }): unknown };

// The published types leave Firebase's service lookup out; the module exports it all the same.
const getProvider = (firebaseApp as unknown as { _getProvider: ProviderLookup })._getProvider;

/** Resolves what `read` answers, or "" once `waitMs` have passed without an answer. */
export function headerWithin(read: () => Promise<string>, waitMs: number): Promise<string> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(""), waitMs);
    read().then(
      (header) => {
        clearTimeout(timer);
        resolve(header);
      },
      () => {
        clearTimeout(timer);
        resolve("");
      },
    );
  });
}

/** Bounds the wait of every request of `app` for its usage header. */
export function boundHeartbeatHeader(app: FirebaseApp, waitMs = HEARTBEAT_HEADER_WAIT_MS): void {
  const service = getProvider(app, "heartbeat").getImmediate({ optional: true });
  if (!isHeartbeatService(service)) return;
  const read = service.getHeartbeatsHeader.bind(service);
  service.getHeartbeatsHeader = () => headerWithin(read, waitMs);
}
