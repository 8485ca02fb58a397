"use client";

import { useEffect, useState, type ReactNode } from "react";
import { loginRedirect } from "@/shared/components/frame/ProtectedRoute";
import { Spinner } from "@/shared/components/ui/spinner";
import { HOME_ROUTE } from "@/shared/config/routes";
import { browserLocation } from "@/shared/lib/location";
import { useAuth } from "@/shared/providers/AuthProvider";
import { describeAuthError } from "@/shared/services/authHelpers";
import { clearSignInLeftovers, readAuthStatusMessage, removeAuthStatusMessage } from "@/shared/storage/authStorage";
import { AppleMark, GoogleMark } from "./ProviderMarks";

export const LOGIN_TEXTS = {
  redirecting: "Redirecting to app...",
  loading: "Loading...",
  brand: "tesmors",
  tagline: "Instant notes from audio and video,",
  taglineAccent: "done with AI",
  inProgress: "Authentication in Progress",
  inProgressHint: "Please complete the sign-in process in your browser",
  google: "Sign in with Google",
  apple: "Sign in with Apple",
  googleFailed: "Failed to sign in with Google. Please try again.",
  appleFailed: "Failed to sign in with Apple. Please try again.",
} as const;

/** Wait before the full load into the app, once a user is known. */
export const REDIRECT_DELAY_MS = 300;

function Centered({ children }: { children: ReactNode }) {
  return <div className="flex h-full flex-col items-center justify-center gap-3 bg-gray-50">{children}</div>;
}

export function LoginContent() {
  const { user, loading, isAuthenticating, signInWithGoogle, signInWithApple } = useAuth();
  // Read while rendering (the pre-rendered page shows "Loading..." and never
  // the message); removed once the page has mounted.
  const [statusMessage] = useState(readAuthStatusMessage);
  const [error, setError] = useState<string | null>(null);
  const redirecting = !loading && user !== null;

  // A signed-out load that the guard sends on once more (a plain /auth/login) keeps the
  // message for the page where it stops.
  useEffect(() => {
    if (statusMessage && loginRedirect(browserLocation.pathname(), browserLocation.search()) === null) {
      removeAuthStatusMessage();
    }
  }, [statusMessage]);

  useEffect(() => {
    if (!redirecting) return;
    const timer = setTimeout(() => browserLocation.assign(HOME_ROUTE), REDIRECT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [redirecting]);

  const start = (signIn: () => Promise<void>, failure: string) => async () => {
    setError(null);
    clearSignInLeftovers();
    try {
      await signIn();
    } catch (reason) {
      console.error("[AUTH] Sign-in failed:", describeAuthError(reason));
      setError(failure);
    }
  };

  if (redirecting) {
    return (
      <Centered>
        <Spinner size="large" />
        <p className="text-sm text-gray-600">{LOGIN_TEXTS.redirecting}</p>
      </Centered>
    );
  }
  if (loading) {
    return (
      <Centered>
        <Spinner size="large" />
        <p className="text-sm text-gray-600">{LOGIN_TEXTS.loading}</p>
      </Centered>
    );
  }

  return (
    <Centered>
      <div className="flex w-full max-w-sm flex-col items-center gap-6 px-6">
        <div className="flex items-center gap-2">
          <span className="h-3 w-3 rounded-full bg-accent" aria-hidden="true" />
          <span className="text-xl font-semibold">{LOGIN_TEXTS.brand}</span>
        </div>
        <h1 className="text-center text-2xl font-semibold">
          {LOGIN_TEXTS.tagline} <span className="text-accent">{LOGIN_TEXTS.taglineAccent}</span>
        </h1>

        {isAuthenticating && (
          <div className="flex flex-col items-center gap-2">
            <Spinner size="medium" />
            <p className="text-sm font-medium">{LOGIN_TEXTS.inProgress}</p>
            <p className="text-sm text-gray-500">{LOGIN_TEXTS.inProgressHint}</p>
          </div>
        )}
        {/* Kept while a sign-in is under way: one abandoned in the browser is started afresh. */}
        <div className="flex w-full flex-col gap-3">
          <button
            type="button"
            onClick={start(signInWithGoogle, LOGIN_TEXTS.googleFailed)}
            className="flex h-11 w-full items-center justify-center gap-2 rounded-lg border border-gray-300 bg-white text-sm font-medium text-gray-900 hover:bg-gray-50"
          >
            <GoogleMark className="h-5 w-5" />
            {LOGIN_TEXTS.google}
          </button>
          <button
            type="button"
            onClick={start(signInWithApple, LOGIN_TEXTS.appleFailed)}
            className="flex h-11 w-full items-center justify-center gap-2 rounded-lg bg-black text-sm font-medium text-white hover:bg-gray-800"
          >
            <AppleMark className="h-5 w-5 text-white" />
            {LOGIN_TEXTS.apple}
          </button>
        </div>

        {statusMessage && <p className="text-center text-sm text-blue-600">{statusMessage}</p>}
        {error && <p className="text-center text-sm text-red-600">{error}</p>}
      </div>
    </Centered>
  );
}
