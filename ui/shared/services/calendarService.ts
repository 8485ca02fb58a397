// Google Calendar access: the tokens kept in the user document and the
// consent callback that comes back as a deep link.
import { toast } from "@/shared/components/ui/toast";
import { webUrl } from "@/shared/config/build";
import { waitForAuthUser } from "./firebaseClient";
import { clearStoredCalendarTokens } from "./tesmorStore";
import type { User } from "firebase/auth";

export { waitForAuthUser };

const TAG = "[CALENDAR]";

export const CALENDAR_CALLBACK_PREFIX = "tesmors://auth/gcal-callback";
export const CALENDAR_REDIRECT_PATH = "/appshell-auth/gcal-callback";

export const CALENDAR_MESSAGES = {
  signInFirst: "Authentication error: Please sign in first",
  missingCode: "Could not get calendar access - missing code",
  failed: "Failed to process calendar authorization",
} as const;

export interface CalendarRouter {
  push(href: string): void;
}

/** Forgets the user's calendar tokens (sign-out, disconnect). Never throws. */
export async function clearCalendarTokens(user: User | null): Promise<void> {
  try {
    await clearStoredCalendarTokens(user);
  } catch (error) {
    console.error(`${TAG} Error clearing calendar tokens:`, error instanceof Error ? error.message : error);
  }
}

/**
 * Exchanges a consent code for tokens and stores them; true when access was
 * granted.
 */
export async function processCalendarCode(code: string, redirectUri: string, user: User | null): Promise<boolean> {
  // The exchange through the server and its verification come with the
  // calendar screens; until then a callback is only acknowledged.
  void code;
  void redirectUri;
  void user;
  console.warn(`${TAG} Calendar authorization is not available in this build`);
  return false;
}

/**
 * Handles a calendar consent callback. true when the URL was one (handled,
 * whether or not access was granted).
 */
export async function handleCalendarDeepLink(url: string, user: User | null, router: CalendarRouter): Promise<boolean> {
  try {
    const current = user ?? (await waitForAuthUser());
    if (!current) {
      toast.error(CALENDAR_MESSAGES.signInFirst);
      router.push("/tabs/home");
      return true;
    }
    if (!url.includes("/gcal-callback")) return false;

    const code = new URL(url).searchParams.get("code");
    if (!code) {
      toast.error(CALENDAR_MESSAGES.missingCode);
      router.push("/tabs/home");
      return true;
    }
    await processCalendarCode(code, `${webUrl()}${CALENDAR_REDIRECT_PATH}`, current);
    router.push("/tabs/home");
    return true;
  } catch (error) {
    console.error(`${TAG} Error handling calendar callback:`, error instanceof Error ? error.name : "unknown error");
    toast.error(CALENDAR_MESSAGES.failed);
    router.push("/tabs/home");
    return true;
  }
}
