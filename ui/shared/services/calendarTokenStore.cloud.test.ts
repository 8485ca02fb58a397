// Clearing the calendar tokens against the emulator: it never writes a user document anew.
import type { User } from "firebase/auth";
import { adminGetDocument, signInNewUser } from "@/test-support/cloud/firebaseTest";
import { doc, setDoc } from "firebase/firestore";
import { KEPT_WRITES_KEY } from "@/shared/storage/keys";
import { clearStoredCalendarTokens } from "./calendarTokenStore";
import { auth, db } from "./firebaseApp";
import { setKeptWriteRefusalFallback } from "./keptWrites";

let user: User;

beforeEach(async () => {
  user = await signInNewUser(auth);
});

it("clearing for a user whose document is gone (an account deletion refused afterwards) leaves it gone, and is nothing to tell", async () => {
  const fallback = vi.fn();
  setKeptWriteRefusalFallback(fallback);
  try {
    const { stored } = await clearStoredCalendarTokens(user);
    await expect(stored).resolves.toBeUndefined();
    expect(await adminGetDocument(`users/${user.uid}`)).toBeNull();
    expect(localStorage.getItem(KEPT_WRITES_KEY)).toBeNull();
    expect(fallback).not.toHaveBeenCalled();
  } finally {
    setKeptWriteRefusalFallback(null);
  }
});

it("clearing an existing user document's tokens leaves its other fields", async () => {
  await setDoc(doc(db, "users", user.uid), { email: "a@b.test", calendar_tokens: { access_token: "t" } });
  const { stored } = await clearStoredCalendarTokens(user);
  await stored;
  expect(await adminGetDocument(`users/${user.uid}`)).toEqual({ email: "a@b.test", calendar_tokens: null });
});
