// Signing in and out. On the desktop the provider's page opens in the system browser and the
// sign-in ends with a "deep-link" event carrying the ID token (see deepLinks.ts); in a plain
// browser Firebase's pop-ups do the whole flow.
import { isDesktop, LogLevel, openUrl } from "@/shared/appshell/host";
import { toast } from "@/shared/components/ui/toast";
import { LOGIN_ROUTE } from "@/shared/config/routes";
import { AnalyticsEvent, resetAnalyticsUser, trackEvent } from "@/shared/services/analytics";
import {
  auth,
  authErrorCode,
  describeAuthError,
  signInMethodsForEmail,
  signInWithApplePopup,
  signInWithGooglePopup,
  signOutOfFirebase,
} from "@/shared/services/authService";
import { clearCalendarTokens } from "@/shared/services/calendarService";
import {
  AuthProviderId,
  createAppleNonce,
  forgetSignedOutUser,
  nonceDigest,
  randomUrlSafeText,
} from "@/shared/storage/authStorage";
import {
  callbackState,
  endPendingCallback,
  startPendingCallback,
  type PendingCallback,
} from "@/shared/storage/pendingCallbacks";
import { authLog } from "./authLog";
import { accountExistsMessage, AUTH_MESSAGES } from "./authText";
import { appleSignInUrl, googleSignInUrl } from "./signInUrls";

export const BROWSER_TOAST_DURATION_MS = 10000;

const ACCOUNT_EXISTS_CODE = "auth/account-exists-with-different-credential";

/** What the operations change in the sign-in context that runs them. */
export interface SignInSession {
  setPopupOpen: (open: boolean) => void;
  setAuthProvider: (provider: AuthProviderId | null) => void;
}

async function startBrowserFlow(url: string): Promise<void> {
  toast.info(AUTH_MESSAGES.continueInBrowser, {
    description: AUTH_MESSAGES.continueInBrowserDescription,
    duration: BROWSER_TOAST_DURATION_MS,
  });
  await openUrl(url);
}

export async function signInWithGoogle(session: SignInSession): Promise<void> {
  session.setAuthProvider(AuthProviderId.GOOGLE);
  let started: PendingCallback | null = null;
  try {
    if (isDesktop()) {
      // A new sign-in: the state of an earlier one is void from here on. Google puts the digest
      // into the ID token; Firebase takes the token only with the raw nonce, kept here.
      const rawNonce = randomUrlSafeText();
      const digest = nonceDigest(rawNonce);
      started = startPendingCallback(AuthProviderId.GOOGLE, { nonce: digest, rawNonce });
      await startBrowserFlow(googleSignInUrl(callbackState(started), digest));
      authLog(LogLevel.INFO, "Google sign-in opened in the browser");
    } else {
      session.setPopupOpen(true);
      await signInWithGooglePopup();
      session.setPopupOpen(false);
    }
  } catch (error) {
    authLog(LogLevel.ERROR, `Google sign-in failed: ${describeAuthError(error)}`);
    if (started) endPendingCallback(started.kind, started.csrf);
    session.setPopupOpen(false);
    session.setAuthProvider(null);
    throw error;
  }
}

export async function signInWithApple(session: SignInSession): Promise<void> {
  session.setAuthProvider(AuthProviderId.APPLE);
  let started: PendingCallback | null = null;
  try {
    const digest = nonceDigest(createAppleNonce());
    if (isDesktop()) {
      started = startPendingCallback(AuthProviderId.APPLE, { nonce: digest });
      await startBrowserFlow(appleSignInUrl(digest, callbackState(started)));
      authLog(LogLevel.INFO, "Apple sign-in opened in the browser");
    } else {
      session.setPopupOpen(true);
      await signInWithApplePopup(digest);
      session.setPopupOpen(false);
    }
  } catch (error) {
    authLog(LogLevel.ERROR, `Apple sign-in failed: ${describeAuthError(error)}`);
    const email = (error as { customData?: { email?: unknown } } | null)?.customData?.email;
    if (authErrorCode(error) === ACCOUNT_EXISTS_CODE && typeof email === "string" && email) {
      try {
        const [method] = await signInMethodsForEmail(email);
        if (method) toast.error(accountExistsMessage(method));
      } catch (lookupError) {
        authLog(LogLevel.ERROR, `Error looking up sign-in methods: ${describeAuthError(lookupError)}`);
      }
    }
    if (started) endPendingCallback(started.kind, started.csrf);
    session.setPopupOpen(false);
    session.setAuthProvider(null);
    throw error;
  }
}

/**
 * How long a sign-out waits for the store to have the calendar tokens' clear: the SDK sends
 * nothing of the user once signed out. Past it (a store out of reach) the clear stays kept on
 * this machine for the user's next sign-in, and the sign-out goes on.
 */
export const SIGN_OUT_STORE_WAIT_MS = 3000;

/**
 * Calendar access (in the store, within the wait above), the home list kept on this machine
 * and analytics end with the sign-in; then the login page opens.
 */
export async function signOut(session: SignInSession, router: { push: (href: string) => void }): Promise<void> {
  await clearCalendarTokens(auth.currentUser, { waitForStoreMs: SIGN_OUT_STORE_WAIT_MS });
  forgetSignedOutUser();
  trackEvent(AnalyticsEvent.DESKTOP_SIGN_OUT);
  resetAnalyticsUser();
  session.setAuthProvider(null);
  try {
    await signOutOfFirebase();
  } catch (error) {
    authLog(LogLevel.ERROR, `Error signing out: ${describeAuthError(error)}`);
    throw error;
  }
  router.push(LOGIN_ROUTE);
}
