// The saved sign-in at a page's start. Before it reports the user it saved, the Auth SDK asks
// the server about them: it refreshes an expired ID token (yesterday's sign-in), then looks the
// user up. On a network that takes packets and never answers (a captive portal, a hotel
// network) each request waits for the SDK's own limit, about 30 s, with every page behind it.
// A network failure of either keeps the saved user (the SDK's own rule), so both are cut short
// here: the SDK then reports the saved user at once, and the check (refresh and lookup) is
// asked again behind, until the server answers. If the server no longer knows the user, or no
// longer takes their token, the SDK signs them out, as its own check would have done, and the
// listeners are told first.
import type { Auth, User } from "firebase/auth";
import { beforeAuthStateChanged, reload, signOut } from "firebase/auth";
import { FetchProvider } from "@firebase/auth/internal";
import { AUTH_NETWORK_FAILED, authErrorCode } from "./authHelpers";

/**
 * How long the start-up check (the refresh and the lookup together) may hold the first sign-in
 * report; a slower answer is asked again behind.
 */
export const START_CHECK_LIMIT_MS = 1000;

/** Pause between checks behind while the network fails them. */
export const CHECK_RETRY_MS = 5000;

// The SDK's start-up check of the saved user: the token's refresh, then the user's lookup.
function isStartCheck(input: RequestInfo | URL): boolean {
  const url = String(input instanceof Request ? input.url : input);
  let path: string;
  try {
    path = new URL(url).pathname;
  } catch {
    return false;
  }
  return path.endsWith("/accounts:lookup") || path.endsWith("/v1/token");
}

const signedOutListeners = new Set<() => void>();

/** Calls the listener when the check behind is about to sign the saved user out. */
export function onSignedOutByCheck(listener: () => void): () => void {
  signedOutListeners.add(listener);
  return () => void signedOutListeners.delete(listener);
}

// The check behind while the server has not yet answered for the saved user; null otherwise.
let pending: { stop: () => void } | null = null;

/** The user signs out (or deletes the account) themselves: the check behind has nothing to say. */
export function endSavedUserCheck(): void {
  pending?.stop();
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function checkBehind(auth: Auth, user: User): void {
  let stopped = false;
  let told = false;
  // Every sign-out but one the user asks for: the SDK's own, when a reload or a token refresh
  // finds the user gone, and ours below. Another window's sign-out skips these callbacks.
  const unsubscribe = beforeAuthStateChanged(auth, (next) => {
    if (next || stopped || told || auth.currentUser?.uid !== user.uid) return;
    told = true;
    console.warn("[AUTH] The saved sign-in is no longer valid; signing out");
    // Told before the state changes: the sign-out sends the window to the login page.
    signedOutListeners.forEach((listener) => listener());
  });
  const stop = () => {
    stopped = true;
    unsubscribe();
    if (pending?.stop === stop) pending = null;
  };
  pending = { stop };

  void (async () => {
    try {
      while (!stopped && auth.currentUser?.uid === user.uid) {
        try {
          await reload(user);
          return;
        } catch (error) {
          if (authErrorCode(error) !== AUTH_NETWORK_FAILED) {
            // The SDK's start-up rule: any verdict but a network failure ends the saved sign-in.
            if (!stopped && auth.currentUser?.uid === user.uid) await signOut(auth).catch(() => {});
            return;
          }
        }
        await sleep(CHECK_RETRY_MS);
      }
    } finally {
      stop();
    }
  })();
}

/** Bounds the SDK's start-up check of the saved user (refresh and lookup); call once, before it starts. */
export function boundSavedUserCheck(auth: Auth): void {
  let starting = true;
  let cut = false;
  // One limit for the whole check, from its first request.
  let deadline: number | null = null;
  FetchProvider.initialize((input: RequestInfo | URL, init?: RequestInit) => {
    // The page's fetch at call time, so a replaced one (tests) is used.
    if (!starting || !isStartCheck(input)) return globalThis.fetch(input, init);
    deadline ??= Date.now() + START_CHECK_LIMIT_MS;
    const left = Math.max(0, deadline - Date.now());
    const abort = new AbortController();
    const call = globalThis.fetch(input, { ...init, signal: abort.signal });
    return new Promise<Response>((resolve, reject) => {
      const timer = setTimeout(() => {
        cut = true;
        // No connection is left waiting for an answer nobody reads.
        abort.abort();
        // The SDK takes any thrown value but its own as a network failure.
        reject(new TypeError("The saved sign-in's check took too long"));
      }, left);
      call.then(
        (response) => {
          clearTimeout(timer);
          resolve(response);
        },
        (error: unknown) => {
          clearTimeout(timer);
          cut = true;
          reject(error);
        },
      );
    });
  });
  void auth.authStateReady().then(() => {
    starting = false;
    if (cut && auth.currentUser) checkBehind(auth, auth.currentUser);
  });
}
