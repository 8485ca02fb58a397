// Document writes kept on this machine until the store has them. The SDK's memory cache drops
// what it has not sent at every full page load, and its promises settle only when the server
// answers; its persistent cache would keep it in IndexedDB, which both windows share and which
// WebKit can leave unanswered. So what the user typed or recorded is kept here first, and the
// network only finishes it. The rules every kept write follows:
//
// | rule            | what holds                                                                       |
// |-----------------|----------------------------------------------------------------------------------|
// | kept first      | A call's changes are in local storage (`pendingStoreWrites`, by document path,   |
// |                 | with the uid of their account) before they are sent; storage refusing them       |
// |                 | throws NotKeptError, and they are sent all the same.                             |
// | whole calls     | A call's changes go as one batch: the store takes all or none. A call one of     |
// |                 | whose changes is refused here (see folding) is kept and sent not at all.         |
// | sequence        | Every write kept for a document raises its entry's `seq`. An answer for a seq    |
// |                 | (acknowledged, or refused for good) forgets the entry only while it still holds  |
// |                 | that seq: a newer write is never dropped with an older one's answer.             |
// | in flight       | `inFlight` maps a path to the seq this page sent and has not seen answered. A    |
// |                 | new write onto an entry in flight sends only its own change (the SDK keeps this  |
// |                 | page's writes in order); onto one an earlier page left, the folded entry.        |
// | folding         | One entry a document; the newer change folds onto the kept one by FOLD below.    |
// | refusals        | A final store error (storeErrors) forgets the batch's entries (by seq), is       |
// |                 | noted for whoever waits (`tesmorStored`) and told once: to the newest screen     |
// |                 | that takes it, else to the fallback. Any other error keeps them for the next     |
// |                 | start. An update onto a deletion kept here is refused the same way, not-found.   |
// | existing only   | An update marked `ifExists` is meant for a document only if it is there: its     |
// |                 | not-found, alone in its batch, is done, not refused; onto a kept deletion it is  |
// |                 | nothing. Folded, it stays so only while both changes are.                        |
// | resend          | The main window's start sends again what no write of this page carries, one      |
// |                 | document a batch: one refused document takes no other with it.                   |
// | values          | Dates are kept as `{__keptDate: iso}`; the store's time (serverTimestamp) as a   |
// |                 | mark, asked for anew at each send; no other special value can be kept. An update |
// |                 | names whole top-level fields and holds no map (a fold could not keep it exact).  |
// | accounts        | Only the signed-in user's entries are folded onto or sent; an account deleted    |
// |                 | forgets its own (`forgetKeptWrites`).                                            |
//
// FOLD: the kept change (row) followed by a newer one (column). a ⊕ b: b merged into a key by
// key, inside maps too, as the store merges; a + b: b's fields replace a's whole, as an update.
//
// | kept \ newer | set     | merge     | update                         | delete |
// |--------------|---------|-----------|--------------------------------|--------|
// | (none)       | set b   | merge b   | update b                       | delete |
// | set          | set b   | set a ⊕ b | set a + b                      | delete |
// | merge        | set b   | merge a⊕b | merge a + b                    | delete |
// | update       | set b   | merge a⊕b | update a + b                   | delete |
// | delete       | set b   | set b     | refused (not-found); ifExists: | delete |
// |              |         |           | the kept delete, unchanged     |        |
import type { User } from "firebase/auth";
import { FirebaseError } from "firebase/app";
import { doc, FieldValue, serverTimestamp, writeBatch, type DocumentData } from "firebase/firestore";
import { KEPT_WRITES_KEY } from "@/shared/storage/keys";
import { db } from "./firebaseApp";
import { isFinalStoreError, storeErrorCode } from "./storeErrors";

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
  /** An update meant for the document only if it is there. */
  ifExists?: true;
}

type Entries = Record<string, Entry>;

/** The document writes of one call: each document's path and change. */
export interface KeptChange {
  path: string;
  op: KeptOp;
  fields?: DocumentData;
  /** An update for the document only if it is there: a missing one is nothing to tell. */
  ifExists?: boolean;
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

const isMark = (value: Record<string, unknown>) =>
  Object.keys(value).length === 1 && ("__keptDate" in value || "__keptServerTime" in value);
const isMap = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === "object" && !Array.isArray(value) && !isMark(value as Record<string, unknown>);

/** a ⊕ b: b merged into a key by key, inside maps too, as the store merges. */
function mergeInto(a: Record<string, unknown>, b: Record<string, unknown>): Record<string, unknown> {
  const result = { ...a };
  for (const [key, value] of Object.entries(b)) {
    result[key] = isMap(value) && isMap(result[key]) ? mergeInto(result[key], value) : value;
  }
  return result;
}

/** The newer change of a document, as `combine` folds it. */
export interface NewerChange {
  op: KeptOp;
  fields?: Record<string, unknown>;
  ifExists?: boolean;
}

/**
 * One document's kept change followed by a newer one (FOLD at the head of this file): the entry
 * to keep; the kept one itself when the newer is nothing; "refused" for an update of a document
 * deleted here.
 */
export function combine(older: Entry | undefined, newer: NewerChange): Entry | "refused" {
  const { op } = newer;
  const fields = newer.fields ?? {};
  const seq = (older?.seq ?? 0) + 1;
  const uid = older?.uid ?? "";
  if (op === "delete") return { uid, op, seq };
  if (op === "set") return { uid, op, fields, seq };
  const quiet = op === "update" && !!newer.ifExists && (!older || !!older.ifExists);
  const withQuiet = (entry: Entry): Entry => (quiet ? { ...entry, ifExists: true } : entry);
  if (!older) return withQuiet({ uid, op, fields, seq });
  if (older.op === "delete") {
    if (op === "merge") return { uid, op: "set", fields, seq };
    return newer.ifExists ? older : "refused";
  }
  const kept = older.fields ?? {};
  if (op === "merge") {
    return { uid, op: older.op === "set" ? "set" : "merge", fields: mergeInto(kept, fields), seq };
  }
  return withQuiet({ uid, op: older.op, fields: { ...kept, ...fields }, seq });
}

/** An update names whole top-level fields and holds no map: folded, it could not stay exact. */
function checkUpdate(change: KeptChange): void {
  if (change.op !== "update" || !change.fields) return;
  for (const [key, value] of Object.entries(change.fields)) {
    const map = !!value && typeof value === "object" && !Array.isArray(value) && !(value instanceof Date);
    if (key.includes(".") || (map && !(value instanceof FieldValue))) {
      throw new Error(`A kept update names whole top-level fields, without maps: ${key}`);
    }
  }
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
      if (changes.length === 1 && changes[0][1].ifExists && storeErrorCode(error) === "not-found") {
        // Meant for the document only if it is there: nothing to do, nothing to tell.
        settle(sent, null);
        return;
      }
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
 * when storage refuses (they are sent all the same). A call with an update of a
 * document deleted here is kept and sent not at all: `stored` rejects (not-found)
 * and the refusal is told, as the store's own.
 */
export function keepWrites(user: User, changes: KeptChange[]): { stored: Promise<void> } {
  changes.forEach(checkUpdate);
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
    const next = combine(older, { op: change.op, fields, ifExists: change.ifExists });
    if (next === "refused") return refuseHere(user, changes, change.path);
    if (next === older) continue;
    next.uid = user.uid;
    entries[change.path] = next;
    // This call's own change goes after what this page already sent of the document; what
    // an earlier page kept goes with it, as one change.
    const ownChange = !older || inFlight.get(change.path) === older.seq;
    const own: Entry = { uid: user.uid, op: change.op, fields, seq: next.seq };
    if (next.ifExists) own.ifExists = true;
    toSend.push([change.path, ownChange ? own : next]);
    refused.delete(change.path);
  }
  try {
    writeEntries(entries);
  } catch (error) {
    keepFailure = error;
  }
  changed();
  const stored = toSend.length > 0 ? send(toSend) : Promise.resolve();
  // Each caller reports a failure in its own words; none goes unhandled here.
  stored.catch(() => {});
  if (keepFailure !== null) {
    console.error(`${TAG} Could not keep a write on this machine:`, keepFailure);
    throw new NotKeptError(keepFailure);
  }
  return { stored };
}

/** The store would refuse the call (an update of `path`, deleted here): refused without sending. */
function refuseHere(user: User, changes: KeptChange[], path: string): { stored: Promise<void> } {
  const error = new FirebaseError("not-found", `No document to update: ${path} is deleted on this machine`);
  console.error(`${TAG} A write was refused here:`, error);
  const refusal: KeptWriteRefusal = {
    uid: user.uid,
    changes: changes.map(({ path: changed, op, fields }) =>
      fields ? { path: changed, op, fields } : { path: changed, op },
    ),
    error,
  };
  // Told after the caller has its answer, as a refusal of the store's.
  queueMicrotask(() => tellRefusal(refusal));
  const stored = Promise.reject(error);
  stored.catch(() => {});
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
