// Document writes kept on this machine until the store has them. A write is put
// in local storage first and then sent; it leaves local storage once the store
// acknowledged it (or refused it for good). The SDK's memory cache drops what it
// has not sent at every full page load, and its promises settle only when the
// server answers: so what the user typed or recorded is kept here, and sent again
// by the main window's next start. (The SDK's persistent cache would keep it in
// IndexedDB, which both windows share and which WebKit can leave unanswered.)
import type { User } from "firebase/auth";
import { doc, FieldValue, serverTimestamp, writeBatch, type DocumentData } from "firebase/firestore";
import { KEPT_WRITES_KEY } from "@/shared/storage/keys";
import { db } from "./firebaseApp";
import { isFinalStoreError } from "./storeErrors";

const TAG = "[KeptWrites]";

/** How a kept write changes its document. */
export type KeptOp = "set" | "merge" | "update" | "delete";

interface Entry {
  uid: string;
  op: KeptOp;
  /** Encoded fields (dates as `{__keptDate: iso}`); none for a delete. */
  fields?: Record<string, unknown>;
  /** Raised by every write kept for the document; an acknowledgement removes the entry only if unchanged. */
  seq: number;
}

type Entries = Record<string, Entry>;

/** The document writes of one call: each document's path and change. */
export interface KeptChange {
  path: string;
  op: KeptOp;
  fields?: DocumentData;
}

/** A write could not be put in local storage: it is sent, but lost if the page goes first. */
export class NotKeptError extends Error {
  constructor(cause: unknown) {
    super("The change could not be kept on this machine");
    this.name = "NotKeptError";
    this.cause = cause;
  }
}

// ---- local storage ----------------------------------------------------------

// The store's time of the write (serverTimestamp()) is kept as a mark and asked for again at each send.
const SERVER_TIME = { __keptServerTime: true } as const;

function encode(value: unknown): unknown {
  if (value instanceof Date) return { __keptDate: value.toISOString() };
  if (value instanceof FieldValue) {
    if (value.isEqual(serverTimestamp())) return SERVER_TIME;
    throw new Error("Only the store's time can be kept among its special values");
  }
  if (Array.isArray(value)) return value.map(encode);
  if (value && typeof value === "object") {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, encode(item)]));
  }
  return value;
}

function decode(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(decode);
  if (value && typeof value === "object") {
    const record = value as Record<string, unknown>;
    if (typeof record.__keptDate === "string" && Object.keys(record).length === 1) return new Date(record.__keptDate);
    if (record.__keptServerTime === true && Object.keys(record).length === 1) return serverTimestamp();
    return Object.fromEntries(Object.entries(record).map(([key, item]) => [key, decode(item)]));
  }
  return value;
}

function readEntries(): Entries {
  try {
    const stored = localStorage.getItem(KEPT_WRITES_KEY);
    if (!stored) return {};
    const value: unknown = JSON.parse(stored);
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Entries) : {};
  } catch (error) {
    console.error(`${TAG} Could not read the kept writes:`, error);
    return {};
  }
}

/** Throws when storage refuses. */
function writeEntries(entries: Entries): void {
  if (Object.keys(entries).length === 0) localStorage.removeItem(KEPT_WRITES_KEY);
  else localStorage.setItem(KEPT_WRITES_KEY, JSON.stringify(entries));
}

/** One document's kept change followed by a newer one. */
export function combine(
  older: Entry | undefined,
  op: KeptOp,
  fields: Record<string, unknown> | undefined,
): Entry | null {
  const seq = (older?.seq ?? 0) + 1;
  const uid = older?.uid ?? "";
  if (op === "delete") return { uid, op, seq };
  if (!older) return { uid, op, fields, seq };
  if (older.op === "delete") {
    // An update of a deleted document would fail (nothing to keep); anything else writes it anew.
    return op === "update" ? null : { uid, op: "set", fields, seq };
  }
  const merged = { ...older.fields, ...fields };
  // A set or a merge before makes the document exist; two updates stay an update.
  const combinedOp: KeptOp = older.op === "set" ? "set" : older.op === "update" && op === "update" ? "update" : "merge";
  return { uid, op: combinedOp, fields: merged, seq };
}

// ---- sending ---------------------------------------------------------------

const segments = (path: string) => path.split("/");
const refOf = (path: string) => {
  const [first, ...rest] = segments(path);
  return doc(db, first, ...rest);
};

// The writes this page has sent and not yet seen answered, by path, with the seq sent.
const inFlight = new Map<string, number>();
const listeners = new Set<() => void>();
// Writes the store refused for good in this page, by path, for those who wait on them.
const refused = new Map<string, unknown>();

function changed(): void {
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch (error) {
      console.error(`${TAG} A listener failed:`, error);
    }
  }
}

/** Kept writes the store refused for good: they are dropped, so the user must hear of them. */
export interface KeptWriteRefusal {
  uid: string;
  /** The refused documents with the fields they were to get (none for a delete). */
  changes: Array<{ path: string; op: KeptOp; fields?: DocumentData }>;
  error: unknown;
}

/** Answers whether it told the user of the refusal; one that did not leaves it to the next. */
export type KeptWriteRefusalHandler = (refusal: KeptWriteRefusal) => boolean;

const refusalHandlers: KeptWriteRefusalHandler[] = [];
let refusalFallback: ((refusal: KeptWriteRefusal) => void) | null = null;

/**
 * Lets a screen tell the user of refused writes it knows (the one that wrote them): the newest
 * handler is asked first. Answers the unsubscribe.
 */
export function onKeptWriteRefused(handler: KeptWriteRefusalHandler): () => void {
  refusalHandlers.unshift(handler);
  return () => {
    const at = refusalHandlers.indexOf(handler);
    if (at >= 0) refusalHandlers.splice(at, 1);
  };
}

/** Tells the user of a refusal no screen took (its page is gone: it was sent again later). */
export function setKeptWriteRefusalFallback(fallback: ((refusal: KeptWriteRefusal) => void) | null): void {
  refusalFallback = fallback;
}

function tellRefusal(refusal: KeptWriteRefusal): void {
  try {
    for (const handler of [...refusalHandlers]) if (handler(refusal)) return;
    if (refusalFallback) refusalFallback(refusal);
    else console.error(`${TAG} Nobody was told of a refused write`);
  } catch (error) {
    console.error(`${TAG} Telling of a refused write failed:`, error);
  }
}

/** Calls `listener` whenever kept writes come or go (in this window or another); answers the unsubscribe. */
export function onKeptWritesChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

if (typeof window !== "undefined") {
  window.addEventListener("storage", (event) => {
    if (event.key === KEPT_WRITES_KEY || event.key === null) changed();
  });
}

/** The store has `seq` of these documents (or refused it for good): forget what is unchanged since. */
function settle(sent: Array<[string, number]>, failure: unknown | null): void {
  for (const [path, seq] of sent) if (inFlight.get(path) === seq) inFlight.delete(path);
  try {
    const entries = readEntries();
    let dropped = false;
    for (const [path, seq] of sent) {
      if (entries[path]?.seq === seq) {
        delete entries[path];
        dropped = true;
      }
      if (failure !== null) refused.set(path, failure);
    }
    if (dropped) writeEntries(entries);
  } catch (error) {
    console.error(`${TAG} Could not forget the stored writes:`, error);
  }
  changed();
}

/** Sends the changes of one call. */
function send(changes: Array<[string, Entry]>): Promise<void> {
  const sent = changes.map(([path, entry]): [string, number] => [path, entry.seq]);
  for (const [path, seq] of sent) inFlight.set(path, seq);
  let write: Promise<void>;
  try {
    // One batch, of one change or several: the store takes all of them or none.
    const batch = writeBatch(db);
    for (const [path, entry] of changes) {
      const ref = refOf(path);
      const fields = entry.fields ? (decode(entry.fields) as DocumentData) : {};
      if (entry.op === "set") batch.set(ref, fields);
      else if (entry.op === "merge") batch.set(ref, fields, { merge: true });
      else if (entry.op === "update") batch.update(ref, fields);
      else batch.delete(ref);
    }
    write = batch.commit();
  } catch (error) {
    write = Promise.reject(error);
  }
  return write.then(
    () => settle(sent, null),
    (error: unknown) => {
      if (isFinalStoreError(error)) {
        console.error(`${TAG} The store refused a write:`, error);
        settle(sent, error);
        tellRefusal({
          uid: changes[0]?.[1].uid ?? "",
          changes: changes.map(([path, entry]) => ({
            path,
            op: entry.op,
            fields: entry.fields ? (decode(entry.fields) as DocumentData) : undefined,
          })),
          error,
        });
      } else {
        // Not taken this time; it stays kept for the next start.
        for (const [path, seq] of sent) if (inFlight.get(path) === seq) inFlight.delete(path);
        console.error(`${TAG} A write did not go through; it stays kept:`, error);
      }
      throw error;
    },
  );
}

/**
 * Keeps the changes of one call for `user`, then sends them. Answers once they are
 * kept, with `stored`, which settles when the store has them. Throws NotKeptError
 * when storage refuses (they are sent all the same).
 */
export function keepWrites(user: User, changes: KeptChange[]): { stored: Promise<void> } {
  let entries: Entries = {};
  let keepFailure: unknown = null;
  try {
    entries = readEntries();
  } catch (error) {
    keepFailure = error;
  }
  const toSend: Array<[string, Entry]> = [];
  for (const change of changes) {
    const fields = change.fields ? (encode(change.fields) as Record<string, unknown>) : undefined;
    const older = entries[change.path]?.uid === user.uid ? entries[change.path] : undefined;
    const next = combine(older, change.op, fields);
    if (!next) continue;
    next.uid = user.uid;
    entries[change.path] = next;
    // This call's own change goes after what this page already sent of the document; what
    // an earlier page kept goes with it, as one change.
    const ownChange = !older || inFlight.get(change.path) === older.seq;
    toSend.push([change.path, ownChange ? { uid: user.uid, op: change.op, fields, seq: next.seq } : next]);
    refused.delete(change.path);
  }
  try {
    writeEntries(entries);
  } catch (error) {
    keepFailure = error;
  }
  changed();
  const stored = send(toSend);
  // Each caller reports a failure in its own words; none goes unhandled here.
  stored.catch(() => {});
  if (keepFailure !== null) {
    console.error(`${TAG} Could not keep a write on this machine:`, keepFailure);
    throw new NotKeptError(keepFailure);
  }
  return { stored };
}

/**
 * Sends again what is kept for `user` and not under way from this page: what an
 * earlier page kept and the store has not acknowledged. Answers how many it sent.
 */
export function resendKeptWrites(user: User, under?: string): number {
  const entries = readEntries();
  let count = 0;
  for (const [path, entry] of Object.entries(entries)) {
    if (entry.uid !== user.uid || inFlight.get(path) === entry.seq) continue;
    if (under && path !== under && !path.startsWith(`${under}/`)) continue;
    count += 1;
    send([[path, entry]]).catch(() => {});
  }
  if (count > 0) console.log(`${TAG} Sending ${count} kept write(s) again`);
  return count;
}

const tesmorPath = (uid: string, tesmorId: string) => `users/${uid}/tesmors/${tesmorId}`;

/** Whether anything of the tesmor is kept and not yet stored. */
export function hasKeptWrites(uid: string, tesmorId: string): boolean {
  const base = tesmorPath(uid, tesmorId);
  return Object.keys(readEntries()).some((path) => path === base || path.startsWith(`${base}/`));
}

/**
 * Settles when every kept write of the tesmor (its document and its data
 * documents) has reached the store, sending again what no write of this page
 * carries; rejects when the store refused one of them for good, or on `signal`.
 */
export function tesmorStored(tesmorId: string, user: User, options: { signal?: AbortSignal } = {}): Promise<void> {
  const base = tesmorPath(user.uid, tesmorId);
  const mine = (path: string) => path === base || path.startsWith(`${base}/`);
  resendKeptWrites(user, base);
  return new Promise<void>((resolve, reject) => {
    const check = () => {
      const failure = [...refused].find(([path]) => mine(path));
      if (failure) {
        stop();
        reject(failure[1] instanceof Error ? failure[1] : new Error(String(failure[1])));
      } else if (!hasKeptWrites(user.uid, tesmorId)) {
        stop();
        resolve();
      }
    };
    const onAbort = () => {
      stop();
      reject(options.signal?.reason ?? new Error("aborted"));
    };
    const unsubscribe = onKeptWritesChange(check);
    const stop = () => {
      unsubscribe();
      options.signal?.removeEventListener("abort", onAbort);
    };
    if (options.signal?.aborted) return onAbort();
    options.signal?.addEventListener("abort", onAbort);
    check();
  });
}

/** A tesmor's kept changes not yet stored, by document, for drawing over what was read. */
export interface KeptTesmorWrites {
  tesmor?: DocumentData;
  /** Deleted on this machine. */
  deleted?: true;
  data: Record<string, DocumentData>;
}

export function keptWritesFor(uid: string, tesmorId: string): KeptTesmorWrites {
  const base = tesmorPath(uid, tesmorId);
  const result: KeptTesmorWrites = { data: {} };
  for (const [path, entry] of Object.entries(readEntries())) {
    if (entry.uid !== uid) continue;
    if (path === base) {
      if (entry.op === "delete") result.deleted = true;
      else result.tesmor = decode(entry.fields ?? {}) as DocumentData;
    } else if (path.startsWith(`${base}/data/`) && entry.op !== "delete") {
      result.data[path.slice(`${base}/data/`.length)] = decode(entry.fields ?? {}) as DocumentData;
    }
  }
  return result;
}

/** Drops everything kept for a user (whose account is gone). */
export function forgetKeptWrites(uid: string): void {
  try {
    const entries = readEntries();
    for (const [path, entry] of Object.entries(entries)) if (entry.uid === uid) delete entries[path];
    writeEntries(entries);
  } catch (error) {
    console.error(`${TAG} Could not forget the kept writes:`, error);
  }
  changed();
}
