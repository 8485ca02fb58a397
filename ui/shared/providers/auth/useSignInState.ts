"use client";

import { useEffect, useState } from "react";
import { LogLevel } from "@/shared/appshell/host";
import { HOME_ROUTE, LOGIN_ROUTE } from "@/shared/config/routes";
import { AnalyticsEvent, identifyUser, trackEvent } from "@/shared/services/analytics";
import {
  describeAuthError,
  isNewUser,
  onSignedOutByCheck,
  saveUserEmail,
  setLocalPersistence,
  watchAuthState,
  type User,
} from "@/shared/services/authService";
import { toast } from "@/shared/components/ui/toast";
import { writeAuthStatusMessage } from "@/shared/storage/authStorage";
import { authLog } from "./authLog";
import { AUTH_MESSAGES } from "./authText";

// One toast per window, whichever sign-in context heard it.
const SIGNED_OUT_TOAST_ID = "auth-signed-out-by-check";

/** Analytics learn who signed in; a new user gets the document that holds their e-mail address. */
function reportSignedIn(user: User): void {
  if (user.uid && user.email) {
    identifyUser(user.uid, { email: user.email });
    trackEvent(AnalyticsEvent.DESKTOP_SIGN_IN);
  } else {
    authLog(LogLevel.WARN, "Signed-in user has no id or e-mail address");
  }

  if (isNewUser(user.metadata) && user.email?.trim()) {
    trackEvent(AnalyticsEvent.DESKTOP_SIGN_UP);
    saveUserEmail(user.uid, user.email).catch((error) => {
      authLog(LogLevel.ERROR, `Error writing the new user's document: ${describeAuthError(error)}`);
    });
  }
}

/** Firebase's user, loading until it first reports; a sign-in seen on the login page opens home. */
export function useSignInState(
  pathname: string | null,
  router: { push: (href: string) => void },
): { user: User | null; loading: boolean } {
  const [user, setUser] = useState<User | null>(null);
  const [loading, setLoading] = useState(true);

  // Attached again on every path change; Firebase reports the current user at once.
  useEffect(() => {
    setLocalPersistence().catch((error) => {
      authLog(LogLevel.WARN, `Error setting auth persistence: ${describeAuthError(error)}`);
    });
    return watchAuthState((next) => {
      setUser(next);
      setLoading(false);
      authLog(LogLevel.TRACE, next ? "Sign-in state: signed in" : "Sign-in state: signed out");
      if (!next) return;
      reportSignedIn(next);
      if (pathname === LOGIN_ROUTE) router.push(HOME_ROUTE);
    });
    // The router is stable; the path is what re-attaches.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pathname]);

  // The saved sign-in was reported at once; the server's later verdict may end it.
  useEffect(
    () =>
      onSignedOutByCheck(() => {
        authLog(LogLevel.WARN, "Signed out: the server no longer accepts the saved sign-in");
        toast.error(AUTH_MESSAGES.signedOutByCheck, { id: SIGNED_OUT_TOAST_ID });
        // The login page, loaded next, says it again.
        writeAuthStatusMessage(AUTH_MESSAGES.signedOutByCheck);
      }),
    [],
  );

  return { user, loading };
}
