// Every path of the app, and the paths of the outside pages it sends the browser to.

// Pages of the app
export const ENTRY_ROUTE = "/";
export const HOME_ROUTE = "/tabs/home";
export const SETTINGS_ROUTE = "/tabs/settings";
export const RECENT_RECORDINGS_ROUTE = "/tabs/recent-recordings";
export const LOGIN_ROUTE = "/auth/login";
export const AUTH_CALLBACK_ROUTE = "/auth/callback";
export const CALENDAR_CALLBACK_ROUTE = "/auth/gcal-callback";
export const APPLE_FINALIZE_ROUTE = "/appshell-auth/apple-dev-finalize";
export const RESET_ROUTE = "/reset";
export const MINI_WINDOW_ROUTE = "/mini-window";
export const TESMOR_DETAIL_ROUTE = "/tesmor/detail";
/** The pages that make a new tesmor all sit under this path. */
export const NEW_TESMOR_ROUTE_PREFIX = "/create-new-tesmor";
export const RECORDING_ROUTE = `${NEW_TESMOR_ROUTE_PREFIX}/recording`;
export const FILE_UPLOAD_ROUTE = `${NEW_TESMOR_ROUTE_PREFIX}/file-upload`;
export const PROCESSING_ROUTE = `${NEW_TESMOR_ROUTE_PREFIX}/processing-audio`;

/** The detail page of one tesmor. */
export function tesmorDetailHref(tesmorId: string): string {
  return `${TESMOR_DETAIL_ROUTE}?id=${encodeURIComponent(tesmorId)}`;
}

/** The processing page of one kept meeting (with no tesmor, the page reads the record of the earlier form). */
export function processingHref(tesmorId: string | null): string {
  return tesmorId ? `${PROCESSING_ROUTE}?id=${encodeURIComponent(tesmorId)}` : PROCESSING_ROUTE;
}

/** The login page, loaded past any cached copy. */
export function uncachedLoginHref(now: number): string {
  return `${LOGIN_ROUTE}?no_cache=${now}`;
}

/** Paths shown without a signed-in user (exact match, query ignored). */
export const PUBLIC_ROUTES: readonly string[] = [ENTRY_ROUTE, LOGIN_ROUTE, AUTH_CALLBACK_ROUTE];

/** The screens of a meeting being made: recording, file upload, processing. */
const NEW_TESMOR_SCREENS: readonly string[] = [RECORDING_ROUTE, FILE_UPLOAD_ROUTE, PROCESSING_ROUTE];

/** Whether a path is one of those screens (exactly, with or without a trailing slash). */
export function isNewTesmorScreen(path: string): boolean {
  const bare = path.length > 1 && path.endsWith("/") ? path.slice(0, -1) : path;
  return NEW_TESMOR_SCREENS.includes(bare);
}

/**
 * Pages that end a browser flow, so they run for a signed-out user and are never sent to the
 * login page: the Google callback, the calendar callback and the Apple finalize page.
 */
export const CALLBACK_ROUTES: readonly string[] = [AUTH_CALLBACK_ROUTE, CALENDAR_CALLBACK_ROUTE, APPLE_FINALIZE_ROUTE];

// Redirect pages of the web front-end (under `webUrl()`) that end a browser flow
export const GOOGLE_CALLBACK_PATH = "/appshell-auth/callback";
export const APPLE_CALLBACK_PATH = "/appshell-auth/apple-callback/";
export const CALENDAR_REDIRECT_PATH = "/appshell-auth/gcal-callback";

// Legal pages (under `legalPagesUrl()`)
export const PRIVACY_POLICY_PATH = "/privacy-policy";
export const TERMS_OF_USE_PATH = "/terms-of-use";
