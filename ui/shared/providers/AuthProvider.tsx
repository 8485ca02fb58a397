"use client";

// The sign-in context. On the desktop the provider's page opens in the
// system browser and the sign-in ends with a "deep-link" event carrying the
// ID token; in a plain browser Firebase's pop-ups do the whole flow. Any page
// or program can open a tesmors:// link, so a callback signs in only when it
// belongs to the sign-in this window started: its state, once, in time, and an
// ID token issued with its nonce.
import { usePathname, useRouter } from "next/navigation";
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import {
  isDesktop,
  listen,
  log,
  LOG_EVENT,
  LogLevel,
  openUrl,
  type LogRecord,
  type UnlistenFn,
} from "@/shared/appshell/host";
import { toast } from "@/shared/components/ui/toast";
import { appleIdUrl, appleServicesId, googleAccountsUrl, googleClientId, webUrl } from "@/shared/config/build";
import { APPLE_CALLBACK_PATH, GOOGLE_CALLBACK_PATH, HOME_ROUTE, LOGIN_ROUTE } from "@/shared/config/routes";
import { AnalyticsEvent, identifyUser, resetAnalyticsUser, trackEvent } from "@/shared/services/analytics";
import { idTokenNonce } from "@/shared/services/authHelpers";
import {
  auth,
  authErrorCode,
  describeAuthError,
  isNewUser,
  saveUserEmail,
  setLocalPersistence,
  signInMethodsForEmail,
  signInWithAppleIdToken,
  signInWithApplePopup,
  signInWithGoogleIdToken,
  signInWithGooglePopup,
  signOutOfFirebase,
  watchAuthState,
  type User,
} from "@/shared/services/authService";
import {
  CALENDAR_CALLBACK_PREFIX,
  clearCalendarTokens,
  handleCalendarDeepLink,
} from "@/shared/services/calendarService";
import {
  appleNonceDigest,
  AuthProviderId,
  createAppleNonce,
  getAppleNonce,
  randomUrlSafeText,
} from "@/shared/storage/authStorage";
import {
  CALLBACK_TIME_LIMIT_MS,
  callbackState,
  type PendingCallback,
  endPendingCallback,
  parsePendingCallback,
  pendingSignInText,
  REFUSAL_TEXTS,
  startPendingCallback,
  subscribePendingCallbacks,
  takePendingCallback,
} from "@/shared/storage/pendingCallbacks";
import { onDeepLink } from "./deepLinkRelay";

export { auth };

export const AUTH_MESSAGES = {
  outsideProvider: "useAuth must be used within an AuthProvider",
  continueInBrowser: "Please continue the authentication in your browser",
  continueInBrowserDescription: "After signing in, you will be redirected back to the app automatically.",
  signedIn: "Successfully signed in!",
  failed: "Authentication failed. Please try again.",
  nonceFailed: "Authentication failed: Nonce validation error. Please try signing in again.",
} as const;

export const accountExistsMessage = (method: string) =>
  `An account already exists with the same email address using ${method}. Please sign in using that method.`;

export const BROWSER_TOAST_DURATION_MS = 10000;

export const APPLE_CALLBACK_PREFIX = "tesmors://auth/apple-callback";
const NONCE_ERROR_CODE = "auth/missing-or-invalid-nonce";
const ACCOUNT_EXISTS_CODE = "auth/account-exists-with-different-credential";

// The result of a callback, shown once whichever context handled it.
const RESULT_TOAST_ID = "auth-callback-result";

/** Google's consent page for the desktop sign-in; `state` and `nonce` come back with its answer. */
export function googleSignInUrl(state: string, nonce: string): string {
  return (
    `${googleAccountsUrl()}/o/oauth2/auth` +
    `?client_id=${encodeURIComponent(googleClientId())}` +
    `&redirect_uri=${encodeURIComponent(webUrl() + GOOGLE_CALLBACK_PATH)}` +
    `&response_type=id_token` +
    `&scope=email%20profile` +
    `&prompt=select_account` +
    `&state=${encodeURIComponent(state)}` +
    `&nonce=${encodeURIComponent(nonce)}`
  );
}

/** Apple's authorization page for the desktop sign-in. */
export function appleSignInUrl(nonceDigest: string, state: string): string {
  return (
    `${appleIdUrl()}/auth/authorize` +
    `?client_id=${encodeURIComponent(appleServicesId())}` +
    `&redirect_uri=${encodeURIComponent(webUrl() + APPLE_CALLBACK_PATH)}` +
    `&response_type=code%20id_token` +
    `&response_mode=form_post` +
    `&scope=name%20email` +
    `&nonce=${nonceDigest}` +
    `&state=${encodeURIComponent(state)}`
  );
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

// Diagnostics go through the logging plug-in so that they reach the log file.
function authLog(level: LogLevel, message: string): void {
  const line = `[AUTH] ${message}`;
  const toConsole = () =>
    (level >= LogLevel.ERROR ? console.error : level === LogLevel.WARN ? console.warn : console.log)(line);
  if (!isDesktop()) return toConsole();
  log(level, line).catch(toConsole);
}

// Terminal colour codes of the host's records.
const ANSI_CODES = /\u001b\[[0-9;]*m/g;

/** Writes one of the host's log records to the page console at its level. */
export function mirrorLogRecord(record: LogRecord | null | undefined): void {
  if (!record || typeof record.message !== "string") return;
  const message = record.message.replace(ANSI_CODES, "");
  const write =
    { 1: console.log, 2: console.debug, 3: console.info, 4: console.warn, 5: console.error }[record.level] ??
    console.log;
  write.call(console, message);
}

export interface AuthContextValue {
  user: User | null;
  loading: boolean;
  isAuthenticating: boolean;
  authProvider: AuthProviderId | null;
  signInWithGoogle(): Promise<void>;
  signInWithApple(): Promise<void>;
  signOut(): Promise<void>;
}

const AuthContext = createContext<AuthContextValue | null>(null);

export function useAuth(): AuthContextValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error(AUTH_MESSAGES.outsideProvider);
  return value;
}

export function AuthProvider({ children }: { children: ReactNode }) {
  const router = useRouter();
  const pathname = usePathname();
  const [user, setUser] = useState<User | null>(null);
  const [loading, setLoading] = useState(true);
  // A pop-up sign-in of this context, or a browser sign-in of this window (shared by the
  // window's contexts, kept over a reload, ended by its callback or the time limit).
  const [popupOpen, setPopupOpen] = useState(false);
  const pendingText = useSyncExternalStore(subscribePendingCallbacks, pendingSignInText, () => null);
  const pending = useMemo(() => parsePendingCallback(pendingText), [pendingText]);
  const isAuthenticating = popupOpen || pending !== null;
  const [authProvider, setAuthProvider] = useState<AuthProviderId | null>(null);

  // An abandoned browser sign-in ends after the time limit; its late callback is refused.
  useEffect(() => {
    if (!pending) return;
    const left = pending.startedAt + CALLBACK_TIME_LIMIT_MS - Date.now();
    const timer = setTimeout(
      () => {
        if (endPendingCallback(pending.kind, pending.csrf)) {
          authLog(LogLevel.WARN, "The sign-in in the browser was not completed in time");
        }
      },
      Math.max(0, left),
    );
    return () => clearTimeout(timer);
  }, [pending]);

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

      if (next.uid && next.email) {
        identifyUser(next.uid, { email: next.email });
        trackEvent(AnalyticsEvent.DESKTOP_SIGN_IN);
      } else {
        authLog(LogLevel.WARN, "Signed-in user has no id or e-mail address");
      }

      if (isNewUser(next.metadata) && next.email?.trim()) {
        trackEvent(AnalyticsEvent.DESKTOP_SIGN_UP);
        saveUserEmail(next.uid, next.email).catch((error) => {
          authLog(LogLevel.ERROR, `Error writing the new user's document: ${describeAuthError(error)}`);
        });
      }

      if (pathname === LOGIN_ROUTE) router.push(HOME_ROUTE);
    });
    // The router is stable; the path is what re-attaches.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pathname]);

  const finishCallback = useCallback(
    async (provider: AuthProviderId, signIn: () => Promise<unknown>, failureText: (error: unknown) => string) => {
      try {
        await signIn();
        setAuthProvider(provider);
        toast.success(AUTH_MESSAGES.signedIn, { id: RESULT_TOAST_ID });
        authLog(LogLevel.INFO, `Signed in with ${provider}`);
        router.push(HOME_ROUTE);
      } catch (error) {
        authLog(LogLevel.ERROR, `Sign-in callback failed (${provider}): ${describeAuthError(error)}`);
        toast.error(failureText(error), { id: RESULT_TOAST_ID });
      }
    },
    [router],
  );

  const handleDeepLink = useCallback(
    async (url: string) => {
      if (url.includes(CALENDAR_CALLBACK_PREFIX)) {
        authLog(LogLevel.INFO, `Handling deep link ${redactUrl(url)}`);
        await handleCalendarDeepLink(url, null, router);
        return;
      }

      // Only the callback of this window's own sign-in; anything else changes nothing.
      const provider = url.includes(APPLE_CALLBACK_PREFIX) ? AuthProviderId.APPLE : AuthProviderId.GOOGLE;
      const params = fragmentParams(url);
      const outcome = takePendingCallback(provider, params?.get("state") ?? null);
      if ("refused" in outcome) {
        authLog(LogLevel.WARN, `Ignoring ${redactUrl(url)}: ${REFUSAL_TEXTS[outcome.refused]}`);
        return;
      }
      const { nonce } = outcome.taken;
      authLog(LogLevel.INFO, `Handling deep link ${redactUrl(url)}`);

      if (provider === AuthProviderId.APPLE) {
        await finishCallback(
          AuthProviderId.APPLE,
          async () => {
            const idToken = params?.get("id_token");
            if (!idToken) throw new Error("The Apple callback carries no ID token");
            if (idTokenNonce(idToken) !== nonce) throw Object.assign(new Error("nonce"), { code: NONCE_ERROR_CODE });
            const rawNonce = getAppleNonce();
            if (!rawNonce) authLog(LogLevel.WARN, "No stored nonce for the Apple sign-in");
            await signInWithAppleIdToken(idToken, rawNonce);
          },
          (error) => (authErrorCode(error) === NONCE_ERROR_CODE ? AUTH_MESSAGES.nonceFailed : AUTH_MESSAGES.failed),
        );
        return;
      }

      await finishCallback(
        AuthProviderId.GOOGLE,
        async () => {
          new URL(url); // must parse
          const idToken = params?.get("id_token");
          if (!idToken) throw new Error("The Google callback carries no ID token in its fragment");
          if (idTokenNonce(idToken) !== nonce) throw new Error("The ID token was not issued for this sign-in");
          await signInWithGoogleIdToken(idToken);
        },
        () => AUTH_MESSAGES.failed,
      );
    },
    [finishCallback, router],
  );

  // Desktop only, once: the callbacks and the host's log mirror.
  useEffect(() => {
    if (!isDesktop()) return;
    let active = true;
    const unlisteners: UnlistenFn[] = [onDeepLink((url) => void handleDeepLink(url))];
    listen<LogRecord>(LOG_EVENT, (event) => mirrorLogRecord(event.payload)).then(
      (unlisten) => (active ? unlisteners.push(unlisten) : unlisten()),
      (error) => console.error(`[AUTH] Could not listen to ${LOG_EVENT}:`, error),
    );
    return () => {
      active = false;
      for (const unlisten of unlisteners) unlisten();
    };
    // The handler keeps the values of the first render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const startBrowserFlow = useCallback(async (url: string) => {
    toast.info(AUTH_MESSAGES.continueInBrowser, {
      description: AUTH_MESSAGES.continueInBrowserDescription,
      duration: BROWSER_TOAST_DURATION_MS,
    });
    await openUrl(url);
  }, []);

  const signInWithGoogle = useCallback(async () => {
    setAuthProvider(AuthProviderId.GOOGLE);
    let started: PendingCallback | null = null;
    try {
      if (isDesktop()) {
        // A new sign-in: the state of an earlier one is void from here on.
        const nonce = randomUrlSafeText();
        started = startPendingCallback(AuthProviderId.GOOGLE, { nonce });
        await startBrowserFlow(googleSignInUrl(callbackState(started), nonce));
        authLog(LogLevel.INFO, "Google sign-in opened in the browser");
      } else {
        setPopupOpen(true);
        await signInWithGooglePopup();
        setPopupOpen(false);
      }
    } catch (error) {
      authLog(LogLevel.ERROR, `Google sign-in failed: ${describeAuthError(error)}`);
      if (started) endPendingCallback(started.kind, started.csrf);
      setPopupOpen(false);
      setAuthProvider(null);
      throw error;
    }
  }, [startBrowserFlow]);

  const signInWithApple = useCallback(async () => {
    setAuthProvider(AuthProviderId.APPLE);
    let started: PendingCallback | null = null;
    try {
      const digest = appleNonceDigest(createAppleNonce());
      if (isDesktop()) {
        started = startPendingCallback(AuthProviderId.APPLE, { nonce: digest });
        await startBrowserFlow(appleSignInUrl(digest, callbackState(started)));
        authLog(LogLevel.INFO, "Apple sign-in opened in the browser");
      } else {
        setPopupOpen(true);
        await signInWithApplePopup(digest);
        setPopupOpen(false);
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
      setPopupOpen(false);
      setAuthProvider(null);
      throw error;
    }
  }, [startBrowserFlow]);

  const signOut = useCallback(async () => {
    await clearCalendarTokens(auth.currentUser);
    trackEvent(AnalyticsEvent.DESKTOP_SIGN_OUT);
    resetAnalyticsUser();
    setAuthProvider(null);
    try {
      await signOutOfFirebase();
    } catch (error) {
      authLog(LogLevel.ERROR, `Error signing out: ${describeAuthError(error)}`);
      throw error;
    }
    router.push(LOGIN_ROUTE);
  }, [router]);

  const value = useMemo<AuthContextValue>(
    () => ({ user, loading, isAuthenticating, authProvider, signInWithGoogle, signInWithApple, signOut }),
    [user, loading, isAuthenticating, authProvider, signInWithGoogle, signInWithApple, signOut],
  );

  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}
