// Google Calendar access: the consent page, the tokens kept in the user
// document, the consent callback that comes back as a deep link, and the two
// Calendar API reads the app makes. Tokens never reach a log. A consent code is
// exchanged only for the consent this window started (its state, once, in
// time, for the same user): otherwise anyone's calendar could be tied to the
// signed-in account by a link.
import { GoogleAuthProvider, signInWithPopup, type User } from "firebase/auth";
import { isDesktop, openUrl } from "@/shared/appshell/host";
import { toast } from "@/shared/components/ui/toast";
import { googleAccountsUrl, googleApiUrl, googleClientId, webUrl } from "@/shared/config/build";
import { CALENDAR_REDIRECT_PATH, HOME_ROUTE } from "@/shared/config/routes";
import { errorMessage, errorName } from "@/shared/lib/errors";
import { waitForAuthUser } from "./authState";
import { auth } from "./firebaseApp";
import { exchangeCalendarCode, refreshCalendarAccessToken } from "./ServerApi";
import { clearStoredCalendarTokens, getStoredCalendarTokens, setStoredCalendarTokens } from "./tesmorStore";
import {
  callbackState,
  endPendingCallback,
  REFUSAL_TEXTS,
  startPendingCallback,
  takePendingCallback,
} from "@/shared/storage/pendingCallbacks";

export { waitForAuthUser };

const TAG = "[CALENDAR]";

export const CALENDAR_SCOPE = "https://www.googleapis.com/auth/calendar.readonly";
export const CALENDAR_CALLBACK_PREFIX = "tesmors://auth/gcal-callback";
export const CONSENT_TOAST_DURATION_MS = 10000;

export const CALENDAR_MESSAGES = {
  notSignedIn: "User must be authenticated to request calendar access",
  requesting: "Requesting calendar access in browser",
  requestingDescription: "Please grant access in your browser to continue",
  granted: "Calendar access granted!",
  accessFailed: "Failed to get calendar access",
  noUser: "Authentication error: No user found",
  verifying: "Verifying calendar access...",
  verified: "Calendar access verified!",
  notVerified: "Could not verify calendar access",
  verifyFailed: "Failed to verify calendar access",
  signInFirst: "Authentication error: Please sign in first",
  missingCode: "Could not get calendar access - missing code",
  failed: "Failed to process calendar authorization",
  consentExpired: "Could not get calendar access - the request expired. Please try again.",
  eventsFailed: "Failed to fetch calendar events: ",
} as const;

// The consent failure is toasted by the service and by the provider that
// asked for it; one id keeps it to one toast.
export const ACCESS_FAILED_TOAST_ID = "calendar-access-failed";

export interface CalendarEventTime {
  dateTime: string;
  timeZone?: string;
}

export interface CalendarConferenceData {
  conferenceId?: string;
  conferenceSolution?: { key?: { type?: string }; name?: string; iconUri?: string };
  entryPoints?: unknown[];
}

export interface CalendarEvent {
  id: string;
  summary: string;
  description?: string;
  location?: string;
  /** `dateTime` holds the date alone for an all-day event. */
  start: CalendarEventTime;
  end: CalendarEventTime;
  conferenceData?: CalendarConferenceData;
  attendees?: unknown[];
  organizer?: unknown;
  colorId?: string;
  status?: string;
}

export interface CalendarRouter {
  push(href: string): void;
}

const calendarApi = () => `${googleApiUrl()}/calendar/v3`;
const redirectUri = () => `${webUrl()}${CALENDAR_REDIRECT_PATH}`;
const isOk = (status: number) => status >= 200 && status < 300;
const isDenied = (status: number) => status === 401 || status === 403;

function calendarGet(route: string, accessToken: string): Promise<Response> {
  return fetch(`${calendarApi()}/${route}`, {
    headers: { Authorization: `Bearer ${accessToken}`, "Content-Type": "application/json" },
  });
}

const calendarListRequest = (accessToken: string) => calendarGet("users/me/calendarList?maxResults=1", accessToken);

/**
 * Google's consent page for read-only calendar access, with the code sent to the web front-end;
 * `state` comes back with the code.
 */
export function calendarConsentUrl(email: string | null | undefined, state: string): string {
  return (
    `${googleAccountsUrl()}/o/oauth2/auth` +
    `?client_id=${encodeURIComponent(googleClientId())}` +
    `&redirect_uri=${encodeURIComponent(redirectUri())}` +
    `&response_type=code` +
    `&scope=${CALENDAR_SCOPE}` +
    `&prompt=consent` +
    `&login_hint=${encodeURIComponent(email ?? "")}` +
    `&include_granted_scopes=true` +
    `&access_type=offline` +
    `&state=${encodeURIComponent(state)}`
  );
}

/**
 * Opens the consent page (the system browser on the desktop, a pop-up in a
 * browser). On the desktop the grant completes later through the deep link.
 */
export async function openCalendarConsent(user?: User | null): Promise<void> {
  try {
    const current = user ?? (await waitForAuthUser());
    if (!current) throw new Error(CALENDAR_MESSAGES.notSignedIn);

    if (isDesktop()) {
      toast.info(CALENDAR_MESSAGES.requesting, {
        description: CALENDAR_MESSAGES.requestingDescription,
        duration: CONSENT_TOAST_DURATION_MS,
      });
      // A new consent: the state of an earlier one is void from here on.
      const pending = startPendingCallback("calendar", { uid: current.uid });
      try {
        await openUrl(calendarConsentUrl(current.email, callbackState(pending)));
      } catch (openError) {
        endPendingCallback("calendar", pending.csrf);
        throw openError;
      }
      return;
    }

    const provider = new GoogleAuthProvider();
    provider.addScope("openid");
    provider.addScope(CALENDAR_SCOPE);
    provider.setCustomParameters({
      prompt: "consent",
      login_hint: current.email ?? "",
      include_granted_scopes: "true",
      access_type: "offline",
    });
    try {
      const result = await signInWithPopup(auth, provider);
      const accessToken = GoogleAuthProvider.credentialFromResult(result)?.accessToken;
      if (accessToken) {
        await storeCalendarTokens(accessToken, null, null, current);
        await current.getIdToken(true);
      }
    } catch (popupError) {
      console.error(`${TAG} Calendar pop-up failed:`, errorMessage(popupError));
    }
    if (await checkCalendarAccess(current)) toast.success(CALENDAR_MESSAGES.granted);
    else toast.error(CALENDAR_MESSAGES.accessFailed, { id: ACCESS_FAILED_TOAST_ID });
  } catch (error) {
    console.error(`${TAG} Error requesting calendar access:`, errorMessage(error));
    toast.error(CALENDAR_MESSAGES.accessFailed, { id: ACCESS_FAILED_TOAST_ID });
    throw error;
  }
}

/** The stored access token, or null. Never throws. */
export async function getCalendarAccessToken(user?: User | null): Promise<string | null> {
  try {
    const tokens = await getStoredCalendarTokens(user);
    return tokens?.access_token || null;
  } catch (error) {
    console.error(`${TAG} Error reading the calendar access token:`, errorMessage(error));
    return null;
  }
}

export async function storeCalendarTokens(
  accessToken: string,
  refreshToken: string | null | undefined,
  expiresIn: number | null | undefined,
  user: User | null,
): Promise<void> {
  await setStoredCalendarTokens(accessToken, refreshToken, expiresIn, user);
}

/**
 * True when a calendar read with the stored token succeeds; a denied token is
 * refreshed once through the server. Never throws.
 */
export async function checkCalendarAccess(user?: User | null): Promise<boolean> {
  try {
    const current = user ?? (await waitForAuthUser());
    if (!current) return false;
    const tokens = await getStoredCalendarTokens(current);
    if (!tokens?.access_token) return false;

    let response = await calendarListRequest(tokens.access_token);
    if (isDenied(response.status)) {
      if (!tokens.refresh_token) return false;
      const refreshed = await refreshCalendarAccessToken({ user: current }, tokens.refresh_token);
      if (!refreshed?.access_token) return false;
      await setStoredCalendarTokens(refreshed.access_token, tokens.refresh_token, refreshed.expires_in, current);
      response = await calendarListRequest(refreshed.access_token);
      if (isDenied(response.status)) return false;
    }
    if (!isOk(response.status)) {
      console.error(`${TAG} Calendar access check failed: ${response.status}`, await response.text());
      return false;
    }
    return true;
  } catch (error) {
    console.error(`${TAG} Error checking calendar access:`, errorMessage(error));
    return false;
  }
}

interface ApiEventTime {
  dateTime?: string;
  date?: string;
  timeZone?: string;
}

function eventTime(time: ApiEventTime | undefined): CalendarEventTime {
  return { dateTime: time?.dateTime ?? time?.date ?? "", timeZone: time?.timeZone };
}

/** Upcoming events of the primary calendar, soonest first. */
export async function fetchCalendarEvents(
  accessToken: string,
  maxResults = 10,
  startTime: Date = new Date(),
  endTime?: Date,
): Promise<CalendarEvent[]> {
  try {
    const query = new URLSearchParams();
    query.set("maxResults", String(maxResults));
    query.set("timeMin", startTime.toISOString());
    if (endTime) query.set("timeMax", endTime.toISOString());
    query.set("orderBy", "startTime");
    query.set("singleEvents", "true");

    const response = await calendarGet(`calendars/primary/events?${query}`, accessToken);
    if (!isOk(response.status)) {
      let message = response.statusText;
      try {
        const body = await response.json();
        message = body?.error?.message || message;
      } catch {
        // Not JSON: the status text says enough.
      }
      throw new Error(`${CALENDAR_MESSAGES.eventsFailed}${message}`);
    }
    const body = await response.json();
    const items: Record<string, unknown>[] = Array.isArray(body?.items) ? body.items : [];
    return items.map((item) => ({
      id: item.id as string,
      summary: item.summary as string,
      description: item.description as string | undefined,
      location: item.location as string | undefined,
      start: eventTime(item.start as ApiEventTime | undefined),
      end: eventTime(item.end as ApiEventTime | undefined),
      conferenceData: item.conferenceData as CalendarConferenceData | undefined,
      attendees: item.attendees as unknown[] | undefined,
      organizer: item.organizer,
      colorId: item.colorId as string | undefined,
      status: item.status as string | undefined,
    }));
  } catch (error) {
    console.error(`${TAG} Error fetching calendar events:`, errorMessage(error));
    throw error;
  }
}

/**
 * Forgets the user's calendar tokens (sign-out, disconnect). Answers once the clear is kept on
 * this machine; with `waitForStoreMs`, once the store has it too or that time has passed,
 * whichever comes first (a sign-out, after which this page can no longer send it; it stays
 * kept for the user's next sign-in). Never throws.
 */
export async function clearCalendarTokens(user: User | null, { waitForStoreMs = 0 } = {}): Promise<void> {
  try {
    const { stored } = await clearStoredCalendarTokens(user);
    if (waitForStoreMs <= 0) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([
      stored.catch(() => {}),
      new Promise<void>((resolve) => (timer = setTimeout(resolve, waitForStoreMs))),
    ]);
    clearTimeout(timer);
  } catch (error) {
    console.error(`${TAG} Error clearing calendar tokens:`, errorMessage(error));
  }
}

/** Exchanges a consent code for tokens and stores them; true when access was granted and works. */
export async function processCalendarCode(code: string, redirect: string, user: User | null): Promise<boolean> {
  if (!code) return false;
  if (!user) {
    toast.error(CALENDAR_MESSAGES.noUser);
    return false;
  }
  let accessToken: string;
  try {
    const tokens = await exchangeCalendarCode({ user }, code, redirect);
    accessToken = tokens.access_token;
    await storeCalendarTokens(tokens.access_token, tokens.refresh_token, tokens.expires_in, user);
  } catch (error) {
    console.error(`${TAG} Error exchanging the calendar code:`, errorMessage(error));
    toast.error(CALENDAR_MESSAGES.accessFailed, { id: ACCESS_FAILED_TOAST_ID });
    return false;
  }

  if (await checkCalendarAccess(user)) {
    toast.success(CALENDAR_MESSAGES.granted);
    return true;
  }
  toast.info(CALENDAR_MESSAGES.verifying);
  try {
    const response = await calendarListRequest(accessToken);
    if (isOk(response.status)) {
      toast.success(CALENDAR_MESSAGES.verified);
      return true;
    }
    console.error(`${TAG} Calendar access not verified: ${response.status}`);
    toast.error(CALENDAR_MESSAGES.notVerified);
  } catch (error) {
    console.error(`${TAG} Error verifying calendar access:`, errorMessage(error));
    toast.error(CALENDAR_MESSAGES.verifyFailed);
  }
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
      router.push(HOME_ROUTE);
      return true;
    }
    if (!url.includes("/gcal-callback")) return false;

    const query = new URL(url).searchParams;
    const outcome = takePendingCallback("calendar", { state: query.get("state") });
    const refusal =
      "refused" in outcome
        ? REFUSAL_TEXTS[outcome.refused]
        : outcome.taken.uid !== current.uid
          ? "the consent was asked for another user"
          : null;
    if (refusal) {
      console.warn(`${TAG} Ignoring a calendar callback: ${refusal}`);
      // The consent this window asked for, come back too late: say so. A link nobody here
      // asked for stays silent.
      if ("refused" in outcome && outcome.refused === "expired") {
        toast.error(CALENDAR_MESSAGES.consentExpired);
        router.push(HOME_ROUTE);
      }
      return true;
    }

    const code = query.get("code");
    if (!code) {
      toast.error(CALENDAR_MESSAGES.missingCode);
      router.push(HOME_ROUTE);
      return true;
    }
    await processCalendarCode(code, redirectUri(), current);
    router.push(HOME_ROUTE);
    return true;
  } catch (error) {
    console.error(`${TAG} Error handling calendar callback:`, errorName(error));
    toast.error(CALENDAR_MESSAGES.failed);
    router.push(HOME_ROUTE);
    return true;
  }
}
