// The sign-in and the calendar consent that this window sent to the browser, until their
// callback link comes back. Any web page or local program can open a tesmors:// link, so a
// callback is taken only when it carries the state this window sent, within the time limit,
// and only once; the nonce sent with a sign-in is kept to check the ID token against.
// Session storage: a reload of the window (the Apple finalize page is one) keeps it, the
// other window never sees it.
import { PENDING_CALENDAR_CONSENT_KEY, PENDING_SIGN_IN_KEY } from "./keys";
import { randomUrlSafeText } from "./authStorage";

/** How long a callback is awaited after the browser was opened. */
export const CALLBACK_TIME_LIMIT_MS = 10 * 60 * 1000;

export type CallbackKind = "google" | "apple" | "calendar";

export interface PendingCallback {
  kind: CallbackKind;
  /** The random part of the state that was sent. */
  csrf: string;
  /** The nonce that was sent (Google: the raw nonce; Apple: its digest); "" for the calendar. */
  nonce: string;
  /** Milliseconds since the epoch. */
  startedAt: number;
  /** The user a calendar consent was asked for. */
  uid?: string;
}

/** Why a callback was not taken; never anything of the callback itself. */
export type RefusalReason = "none" | "expired" | "other-kind" | "state";

export const REFUSAL_TEXTS: Record<RefusalReason, string> = {
  none: "this window awaits no such callback",
  expired: "it came after the time limit",
  "other-kind": "this window awaits another kind of callback",
  state: "its state is not the one this window sent",
};

export type TakeResult = { taken: PendingCallback } | { refused: RefusalReason };

const slotKey = (kind: CallbackKind) => (kind === "calendar" ? PENDING_CALENDAR_CONSENT_KEY : PENDING_SIGN_IN_KEY);

const listeners = new Set<() => void>();
const changed = () => listeners.forEach((listener) => listener());

/** Calls the listener whenever the pending sign-in or consent of this window changes. */
export function subscribePendingCallbacks(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

function readText(key: string): string | null {
  try {
    return sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

/** A stored pending sign-in or consent, or null for anything else. */
export function parsePendingCallback(text: string | null): PendingCallback | null {
  if (!text) return null;
  try {
    const value = JSON.parse(text) as Partial<PendingCallback>;
    if (typeof value.csrf !== "string" || !value.csrf || typeof value.startedAt !== "number") return null;
    if (value.kind !== "google" && value.kind !== "apple" && value.kind !== "calendar") return null;
    return {
      kind: value.kind,
      csrf: value.csrf,
      nonce: String(value.nonce ?? ""),
      startedAt: value.startedAt,
      uid: value.uid,
    };
  } catch {
    return null;
  }
}

function remove(key: string): void {
  try {
    sessionStorage.removeItem(key);
  } catch {
    // unreadable storage holds nothing to take either
  }
  changed();
}

/** The state parameter sent: the URL-encoded JSON {"timestamp": ms, "csrf": random}. */
export function callbackState(pending: Pick<PendingCallback, "csrf" | "startedAt">): string {
  return JSON.stringify({ timestamp: pending.startedAt, csrf: pending.csrf });
}

// A state as it comes back: the JSON text, or that text URL-encoded once more by a page.
function csrfOf(state: string | null | undefined): string | null {
  if (!state) return null;
  let decoded = state;
  try {
    decoded = decodeURIComponent(state);
  } catch {
    // not encoded
  }
  for (const text of [state, decoded]) {
    try {
      const value = JSON.parse(text) as { csrf?: unknown } | null;
      if (value && typeof value.csrf === "string") return value.csrf;
    } catch {
      // not JSON
    }
  }
  return null;
}

/**
 * Starts awaiting a callback of this kind; an earlier one of the same slot (sign-in or
 * calendar) is void from now on. Throws when the random source or the storage fails: without
 * them no callback could be told apart.
 */
export function startPendingCallback(
  kind: CallbackKind,
  { nonce = "", uid }: { nonce?: string; uid?: string } = {},
  now: number = Date.now(),
): PendingCallback {
  const pending: PendingCallback = { kind, csrf: randomUrlSafeText(), nonce, startedAt: now, ...(uid ? { uid } : {}) };
  sessionStorage.setItem(slotKey(kind), JSON.stringify(pending));
  changed();
  return pending;
}

/** The stored text of the pending sign-in (a stable snapshot for rendering), or null. */
export function pendingSignInText(): string | null {
  return readText(PENDING_SIGN_IN_KEY);
}

/**
 * Takes the pending callback of this kind when `state` is the one it sent and the time limit
 * has not passed: it is removed, so the same callback is never taken twice. A callback with
 * another state leaves the pending one waiting for its own.
 */
export function takePendingCallback(kind: CallbackKind, state: string | null, now: number = Date.now()): TakeResult {
  const key = slotKey(kind);
  const pending = parsePendingCallback(readText(key));
  if (!pending) return { refused: "none" };
  if (now - pending.startedAt > CALLBACK_TIME_LIMIT_MS) {
    remove(key);
    return { refused: "expired" };
  }
  if (pending.kind !== kind) return { refused: "other-kind" };
  if (csrfOf(state) !== pending.csrf) return { refused: "state" };
  remove(key);
  return { taken: pending };
}

/** Stops awaiting the callback started with `csrf`; true when it was still awaited. */
export function endPendingCallback(kind: CallbackKind, csrf: string): boolean {
  const key = slotKey(kind);
  if (parsePendingCallback(readText(key))?.csrf !== csrf) return false;
  remove(key);
  return true;
}
