// The sign-in and the calendar consent that this window sent to the browser, until their
// callback link comes back. Any web page or local program can open a tesmors:// link, so a
// callback is taken only when it is this window's own, within the time limit, and only once.
// A sign-in's own callback carries an ID token issued with the nonce this window sent (the
// SHA-256 digest of a raw nonce that only this window keeps, and that Firebase is handed with
// the token); the product's redirect pages forward the token alone, so the nonce is what tells
// it, and a state, when a link carries one, must be the one sent as well. A calendar consent
// has no token: its state tells it.
// A sign-in lives in session storage: a reload of the window (the Apple finalize page is one)
// keeps it, the other window never sees it. A calendar consent lives in local storage, so it
// outlives a restart; it names the window that asked, and only that window takes it.
// Past the limit a record is kept a while, marked expired, so that its own late callback can be
// told (and the user told) from a link nobody asked for, which stays silent.
import { currentWindowLabel } from "@/shared/appshell/host";
import { KEPT_CALENDAR_CONSENT_KEY, PENDING_SIGN_IN_KEY } from "./keys";
import { randomUrlSafeText } from "./authStorage";

/** How long a callback is awaited after the browser was opened. */
export const CALLBACK_TIME_LIMIT_MS = 10 * 60 * 1000;

/** How long past the limit an expired record is still recognised. */
export const EXPIRED_KEPT_MS = 24 * 60 * 60 * 1000;

export type CallbackKind = "google" | "apple" | "calendar";

export interface PendingCallback {
  kind: CallbackKind;
  /** The random part of the state that was sent. */
  csrf: string;
  /** The nonce that was sent, as the ID token carries it (a digest); "" for the calendar. */
  nonce: string;
  /** Google: the raw nonce of that digest, for Firebase. (Apple keeps its own in `apple_auth_nonce`.) */
  rawNonce?: string;
  /** Milliseconds since the epoch. */
  startedAt: number;
  /** The user a calendar consent was asked for. */
  uid?: string;
  /** The window a calendar consent was asked from. */
  window?: string;
  /** Set once the limit has passed while the record was kept. */
  expired?: true;
}

/** Why a callback was not taken; never anything of the callback itself. */
export type RefusalReason = "none" | "expired" | "other-kind" | "state" | "nonce";

export const REFUSAL_TEXTS: Record<RefusalReason, string> = {
  none: "this window awaits no such callback",
  expired: "it came after the time limit",
  "other-kind": "this window awaits another kind of callback",
  state: "its state is not the one this window sent",
  nonce: "its ID token was not issued for this window's sign-in",
};

/** What a callback link shows of itself: its state, and the nonce its ID token was issued with. */
export interface CallbackLink {
  state: string | null;
  nonce?: string | null;
}

export type TakeResult = { taken: PendingCallback } | { refused: RefusalReason };

const slotKey = (kind: CallbackKind) => (kind === "calendar" ? KEPT_CALENDAR_CONSENT_KEY : PENDING_SIGN_IN_KEY);
const slotStore = (kind: CallbackKind): Storage => (kind === "calendar" ? localStorage : sessionStorage);

const listeners = new Set<() => void>();
const changed = () => listeners.forEach((listener) => listener());

/** Calls the listener whenever the pending sign-in or consent of this window changes. */
export function subscribePendingCallbacks(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

function readText(kind: CallbackKind): string | null {
  try {
    return slotStore(kind).getItem(slotKey(kind));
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
      ...(typeof value.rawNonce === "string" ? { rawNonce: value.rawNonce } : {}),
      startedAt: value.startedAt,
      ...(typeof value.uid === "string" ? { uid: value.uid } : {}),
      ...(typeof value.window === "string" ? { window: value.window } : {}),
      ...(value.expired === true ? { expired: true as const } : {}),
    };
  } catch {
    return null;
  }
}

function remove(kind: CallbackKind): void {
  try {
    slotStore(kind).removeItem(slotKey(kind));
  } catch {
    // unreadable storage holds nothing to take either
  }
  changed();
}

function write(pending: PendingCallback): void {
  slotStore(pending.kind).setItem(slotKey(pending.kind), JSON.stringify(pending));
  changed();
}

const isExpired = (pending: PendingCallback, now: number) =>
  pending.expired === true || now - pending.startedAt > CALLBACK_TIME_LIMIT_MS;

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
  { nonce = "", rawNonce, uid }: { nonce?: string; rawNonce?: string; uid?: string } = {},
  now: number = Date.now(),
): PendingCallback {
  const pending: PendingCallback = {
    kind,
    csrf: randomUrlSafeText(),
    nonce,
    ...(rawNonce ? { rawNonce } : {}),
    startedAt: now,
    ...(uid ? { uid } : {}),
    ...(kind === "calendar" ? { window: currentWindowLabel() } : {}),
  };
  write(pending);
  return pending;
}

/** The stored text of the pending sign-in (a stable snapshot for rendering), or null. */
export function pendingSignInText(): string | null {
  return readText("google");
}

// Whether a link is the pending one's own callback, or why not. A state it carries decides
// (the nonce is then checked with the token, and a wrong one fails the sign-in it belongs to);
// without one, a sign-in's link is its own only by its token's nonce.
function ownership(pending: PendingCallback, link: CallbackLink): true | "state" | "nonce" {
  if (link.state) return csrfOf(link.state) === pending.csrf ? true : "state";
  if (pending.kind === "calendar") return "state";
  return pending.nonce !== "" && link.nonce === pending.nonce ? true : "nonce";
}

/**
 * Takes the pending callback of this kind when `link` is its own (see above) and the time
 * limit has not passed: it is removed, so the same callback is never taken twice. Another
 * link leaves the pending one waiting for its own. The own callback of an expired record is
 * refused as "expired" (once); any other link then finds nothing awaited.
 */
export function takePendingCallback(kind: CallbackKind, link: CallbackLink, now: number = Date.now()): TakeResult {
  const pending = parsePendingCallback(readText(kind));
  if (!pending) return { refused: "none" };
  if (pending.kind === "calendar" && pending.window !== currentWindowLabel()) return { refused: "none" };
  const own = ownership(pending, link);
  if (isExpired(pending, now)) {
    if (now - pending.startedAt > CALLBACK_TIME_LIMIT_MS + EXPIRED_KEPT_MS) {
      remove(kind);
      return { refused: "none" };
    }
    if (pending.kind !== kind || own !== true) return { refused: "none" };
    remove(kind);
    return { refused: "expired" };
  }
  if (pending.kind !== kind) return { refused: "other-kind" };
  if (own !== true) return { refused: own };
  remove(kind);
  return { taken: pending };
}

/** Stops awaiting the callback started with `csrf`; true when it was still awaited. */
export function endPendingCallback(kind: CallbackKind, csrf: string): boolean {
  if (parsePendingCallback(readText(kind))?.csrf !== csrf) return false;
  remove(kind);
  return true;
}

/**
 * The limit of the callback started with `csrf` has passed: it is no longer awaited, but kept
 * (marked expired) so that its late callback is recognised. True when it was still awaited.
 */
export function expirePendingCallback(kind: CallbackKind, csrf: string): boolean {
  const pending = parsePendingCallback(readText(kind));
  if (pending?.csrf !== csrf || pending.expired) return false;
  try {
    write({ ...pending, expired: true });
  } catch {
    remove(kind);
  }
  return true;
}
