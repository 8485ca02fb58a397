// Stand-in for the authService module in unit tests: a sign-in state the test
// sets, and spies for every Firebase call. Use it as
//   vi.mock("@/shared/services/authService", () => import("@/shared/services/testing/fakeAuthService"));
import { vi } from "vitest";
import type { User } from "firebase/auth";

export { authErrorCode, describeAuthError, isNewUser, NEW_USER_WINDOW_MS } from "../authHelpers";
export type { User };

export const APPLE_PROVIDER_ID = "apple.com";

type Listener = (user: User | null) => void;

export interface FakeUserFields {
  uid?: string;
  email?: string | null;
  creationTime?: string;
  lastSignInTime?: string;
}

/** A user as Firebase hands it to the listener (only what the app reads). */
export function fakeUser(fields: FakeUserFields = {}): User {
  const created = fields.creationTime ?? "2026-01-01T00:00:00.000Z";
  return {
    uid: fields.uid ?? "user-1",
    email: fields.email === undefined ? "user@example.test" : fields.email,
    metadata: { creationTime: created, lastSignInTime: fields.lastSignInTime ?? "2026-02-01T00:00:00.000Z" },
  } as unknown as User;
}

const listeners = new Set<Listener>();
const signedOutByCheckListeners = new Set<() => void>();

export const fakeAuthState = {
  current: null as User | null,
  /** False: the listener is attached but Firebase has not reported yet. */
  reports: true,
  attachments: 0,
  /** A sign-in state change, reported to every attached listener. */
  set(user: User | null) {
    fakeAuthState.current = user;
    for (const listener of Array.from(listeners)) listener(user);
  },
  listenerCount: () => listeners.size,
  /** The server's late verdict on the saved sign-in: the listeners are told, then signed out. */
  signOutByCheck() {
    for (const listener of Array.from(signedOutByCheckListeners)) listener();
    this.set(null);
  },
};

export const onSignedOutByCheck = (listener: () => void) => {
  signedOutByCheckListeners.add(listener);
  return () => void signedOutByCheckListeners.delete(listener);
};

export const auth = {
  get currentUser() {
    return fakeAuthState.current;
  },
};

export const watchAuthState = vi.fn((listener: Listener) => {
  fakeAuthState.attachments += 1;
  listeners.add(listener);
  // Firebase reports the current user right after attaching.
  if (fakeAuthState.reports) queueMicrotask(() => listeners.has(listener) && listener(fakeAuthState.current));
  return () => {
    listeners.delete(listener);
  };
});

export const setLocalPersistence = vi.fn(async () => {});
export const signInWithGoogleIdToken = vi.fn<(idToken: string, rawNonce: string) => Promise<object>>(async () => ({}));
export const signInWithAppleIdToken = vi.fn<(idToken: string, rawNonce: string | null) => Promise<object>>(
  async () => ({}),
);
export const signInWithGooglePopup = vi.fn(async () => ({}));
export const signInWithApplePopup = vi.fn<(digest: string) => Promise<object>>(async () => ({}));
export const signInMethodsForEmail = vi.fn<(email: string) => Promise<string[]>>(async () => []);
export const signOutOfFirebase = vi.fn(async () => {
  fakeAuthState.set(null);
});
export const deleteFirebaseUser = vi.fn<(user: User) => Promise<void>>(async () => {});
export const saveUserEmail = vi.fn<(uid: string, email: string) => Promise<void>>(async () => {});

const spies = [
  watchAuthState,
  setLocalPersistence,
  signInWithGoogleIdToken,
  signInWithAppleIdToken,
  signInWithGooglePopup,
  signInWithApplePopup,
  signInMethodsForEmail,
  signOutOfFirebase,
  deleteFirebaseUser,
  saveUserEmail,
];

/** Signed out, nothing attached, every spy cleared. */
export function resetFakeAuth(): void {
  listeners.clear();
  signedOutByCheckListeners.clear();
  fakeAuthState.current = null;
  fakeAuthState.reports = true;
  fakeAuthState.attachments = 0;
  for (const spy of spies) spy.mockReset();
}
