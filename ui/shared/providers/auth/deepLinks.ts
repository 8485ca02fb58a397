"use client";

// The sign-in and calendar links that come back to the app. Any page or program can open a
// tesmors:// link, so a callback signs in only when it belongs to the sign-in this window
// started: an ID token issued with its nonce (and its state, when the link carries one), once,
// in time.
import { useEffect } from "react";
import { isDesktop, LogLevel } from "@/shared/appshell/host";
import { toast } from "@/shared/components/ui/toast";
import { HOME_ROUTE } from "@/shared/config/routes";
import { idTokenNonce } from "@/shared/services/authHelpers";
import { authErrorCode, describeAuthError, signInWithGoogleIdToken } from "@/shared/services/authService";
import {
  CALENDAR_CALLBACK_PREFIX,
  handleCalendarDeepLink,
  type CalendarRouter,
} from "@/shared/services/calendarService";
import { AuthProviderId } from "@/shared/storage/authStorage";
import { REFUSAL_TEXTS, takePendingCallback } from "@/shared/storage/pendingCallbacks";
import { NONCE_ERROR_CODE, signInWithAppleCallback } from "./appleCallback";
import { authLog } from "./authLog";
import { linkRouter } from "./linkRouter";
import { AUTH_MESSAGES } from "./authText";
import { onDeepLink } from "./deepLinkRelay";

export const APPLE_CALLBACK_PREFIX = "tesmors://auth/apple-callback";

// The result of a callback, shown once whichever context handled it.
const RESULT_TOAST_ID = "auth-callback-result";

/** What a handled link may change: where the window goes, and the provider signed in with. */
export interface DeepLinkContext {
  router: CalendarRouter;
  signedIn: (provider: AuthProviderId) => void;
}

/** A URL without its query and fragment, where callbacks carry their secrets. */
export function redactUrl(url: string): string {
  return url.split(/[?#]/, 1)[0];
}

/** Parameters of the text after the first "#", or null when there is none. */
function fragmentParams(url: string): URLSearchParams | null {
  const at = url.indexOf("#");
  return at < 0 ? null : new URLSearchParams(url.slice(at + 1));
}

async function finishCallback(
  context: DeepLinkContext,
  provider: AuthProviderId,
  signIn: () => Promise<unknown>,
  failureText: (error: unknown) => string,
): Promise<void> {
  try {
    await signIn();
    context.signedIn(provider);
    toast.success(AUTH_MESSAGES.signedIn, { id: RESULT_TOAST_ID });
    authLog(LogLevel.INFO, `Signed in with ${provider}`);
    context.router.push(HOME_ROUTE);
  } catch (error) {
    authLog(LogLevel.ERROR, `Sign-in callback failed (${provider}): ${describeAuthError(error)}`);
    toast.error(failureText(error), { id: RESULT_TOAST_ID });
  }
}

/**
 * Hands a calendar link to the calendar; signs in with the callback of this window's own sign-in.
 * Neither moves the window away from a running recording.
 */
export async function dispatchDeepLink(url: string, given: DeepLinkContext): Promise<void> {
  const context: DeepLinkContext = { ...given, router: linkRouter(given.router) };
  if (url.includes(CALENDAR_CALLBACK_PREFIX)) {
    authLog(LogLevel.INFO, `Handling deep link ${redactUrl(url)}`);
    await handleCalendarDeepLink(url, null, context.router);
    return;
  }

  // Only the callback of this window's own sign-in; anything else changes nothing.
  const provider = url.includes(APPLE_CALLBACK_PREFIX) ? AuthProviderId.APPLE : AuthProviderId.GOOGLE;
  const params = fragmentParams(url);
  const idToken = params?.get("id_token") ?? null;
  const outcome = takePendingCallback(provider, {
    state: params?.get("state") ?? null,
    nonce: idToken ? idTokenNonce(idToken) : null,
  });
  if ("refused" in outcome) {
    authLog(LogLevel.WARN, `Ignoring ${redactUrl(url)}: ${REFUSAL_TEXTS[outcome.refused]}`);
    // This window's own sign-in, come back too late: the user is waiting to hear. Anything
    // else is a link nobody here asked for, and stays silent.
    if (outcome.refused === "expired") toast.error(AUTH_MESSAGES.signInExpired, { id: RESULT_TOAST_ID });
    return;
  }
  const { nonce, rawNonce } = outcome.taken;
  authLog(LogLevel.INFO, `Handling deep link ${redactUrl(url)}`);

  if (provider === AuthProviderId.APPLE) {
    await finishCallback(
      context,
      AuthProviderId.APPLE,
      () => signInWithAppleCallback(idToken, nonce, (line) => authLog(LogLevel.WARN, line)),
      (error) => (authErrorCode(error) === NONCE_ERROR_CODE ? AUTH_MESSAGES.nonceFailed : AUTH_MESSAGES.failed),
    );
    return;
  }

  await finishCallback(
    context,
    AuthProviderId.GOOGLE,
    async () => {
      new URL(url); // must parse
      if (!idToken) throw new Error("The Google callback carries no ID token in its fragment");
      if (idTokenNonce(idToken) !== nonce) throw new Error("The ID token was not issued for this sign-in");
      if (!rawNonce) throw new Error("No raw nonce is kept for this sign-in");
      await signInWithGoogleIdToken(idToken, rawNonce);
    },
    () => AUTH_MESSAGES.failed,
  );
}

/** Desktop only, once: the page's links are dispatched while mounted. */
export function useDeepLinks(context: DeepLinkContext): void {
  useEffect(() => {
    if (!isDesktop()) return;
    return onDeepLink((url) => void dispatchDeepLink(url, context));
    // The handler keeps the values of the first render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
