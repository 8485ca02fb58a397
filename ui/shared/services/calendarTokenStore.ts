// The calendar tokens kept in the user document.
import type { User } from "firebase/auth";
import { doc, getDoc, setDoc, type Timestamp } from "firebase/firestore";
import { waitForAuthUser } from "./authState";
import { db } from "./firebaseApp";
import { keepWrites } from "./keptWrites";
import { TAG } from "./tesmorRefs";

export interface CalendarTokens {
  access_token: string;
  refresh_token?: string;
  expires_at?: Date;
  updated_at?: Date;
}

async function calendarUser(user?: User | null): Promise<User> {
  const current = user ?? (await waitForAuthUser());
  if (!current) throw new Error("No user is signed in");
  return current;
}

const timestampToDate = (value: unknown): Date | undefined =>
  value && typeof (value as Timestamp).toDate === "function" ? (value as Timestamp).toDate() : undefined;

export async function getStoredCalendarTokens(user?: User | null): Promise<CalendarTokens | null> {
  try {
    const { uid } = await calendarUser(user);
    const snapshot = await getDoc(doc(db, "users", uid));
    const tokens = snapshot.exists() ? snapshot.data().calendar_tokens : null;
    if (!tokens) return null;
    const result: CalendarTokens = { ...tokens };
    const expiresAt = timestampToDate(tokens.expires_at);
    const updatedAt = timestampToDate(tokens.updated_at);
    if (expiresAt) result.expires_at = expiresAt;
    if (updatedAt) result.updated_at = updatedAt;
    return result;
  } catch (error) {
    console.error(`${TAG} Error reading calendar tokens:`, error);
    return null;
  }
}

/**
 * Stores new calendar tokens. The merge goes key by key inside the map, so a
 * refresh token or expiry left out here keeps its earlier value.
 */
export async function setStoredCalendarTokens(
  accessToken: string,
  refreshToken?: string | null,
  expiresIn?: number | null,
  user?: User | null,
): Promise<void> {
  try {
    const { uid } = await calendarUser(user);
    const now = Date.now();
    const tokens: Record<string, unknown> = { access_token: accessToken, updated_at: new Date(now) };
    if (refreshToken) tokens.refresh_token = refreshToken;
    if (expiresIn) tokens.expires_at = new Date(now + expiresIn * 1000);
    await setDoc(doc(db, "users", uid), { calendar_tokens: tokens }, { merge: true });
  } catch (error) {
    console.error(`${TAG} Error storing calendar tokens:`, error);
    throw error;
  }
}

/**
 * Forgets the calendar tokens of an existing user document. Kept on this machine and
 * sent, answering once kept: a sign-out never waits on the store, and the store gets
 * it when it can (again at the user's next start). An update for an existing document
 * only, never a merge: a sign-out right after the account's data was deleted must not
 * write the document anew, and a document that is not there has no tokens to clear
 * (nothing to tell).
 */
export async function clearStoredCalendarTokens(user?: User | null): Promise<{ stored: Promise<void> }> {
  try {
    const current = await calendarUser(user);
    const { stored } = keepWrites(current, [
      { path: `users/${current.uid}`, op: "update", ifExists: true, fields: { calendar_tokens: null } },
    ]);
    stored.catch((error: unknown) => console.error(`${TAG} The store refused clearing the calendar tokens:`, error));
    return { stored };
  } catch (error) {
    console.error(`${TAG} Error clearing calendar tokens:`, error);
    throw error;
  }
}
