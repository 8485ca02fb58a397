// Clearing the calendar tokens against the emulator: it never writes a user document anew.
import type { User } from "firebase/auth";
import { adminGetDocument, signInNewUser } from "@/test-support/cloud/firebaseTest";
import { clearStoredCalendarTokens } from "./calendarTokenStore";
import { auth } from "./firebaseApp";

let user: User;

beforeEach(async () => {
  user = await signInNewUser(auth);
});

it("clearing for a user whose document is gone (an account deletion refused afterwards) leaves it gone", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  const { stored } = await clearStoredCalendarTokens(user);
  await expect(stored).rejects.toMatchObject({ code: "not-found" });
  expect(await adminGetDocument(`users/${user.uid}`)).toBeNull();
});
