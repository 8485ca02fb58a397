"use client";

import { useRouter } from "next/navigation";
import { useEffect, useRef } from "react";
import { isDesktop, log, LogLevel } from "@/shared/appshell/host";
import { AuthLayout } from "@/shared/components/frame/AuthLayout";
import { toast } from "@/shared/components/ui/toast";
import { Spinner } from "@/shared/components/ui/spinner";
import { HOME_ROUTE, LOGIN_ROUTE } from "@/shared/config/routes";
import { errorMessage } from "@/shared/lib/errors";
import { browserLocation } from "@/shared/lib/location";
import { AppleTokenError, signInWithAppleCallback } from "@/shared/providers/auth/appleCallback";
import { idTokenNonce } from "@/shared/services/authHelpers";
import { AUTH_REDIRECT_PATH_KEY } from "@/shared/storage/authStorage";
import { REFUSAL_TEXTS, takePendingCallback } from "@/shared/storage/pendingCallbacks";

export const APPLE_FINALIZE_TEXTS = {
  heading: "Finalizing Apple Sign In...",
  wait: "Please wait while we complete your sign in.",
  noToken: "No ID token found in Apple finalize URL fragment.",
  success: "Successfully signed in with Apple!",
  failedPrefix: "Apple sign-in failed: ",
  unknownError: "Unknown error",
  notStarted: "This sign-in was not started in this window.",
  notIssuedForIt: "The ID token was not issued for this sign-in.",
} as const;

export const DEFAULT_AFTER_SIGN_IN = HOME_ROUTE;
const TAG = "[Apple Dev Finalize] ";

// Through the logging plug-in, so the lines reach the log file. Never the token or the code.
function finalizeLog(level: LogLevel, message: string): void {
  const line = TAG + message;
  if (!isDesktop()) return void console.log(line);
  log(level, line).catch(() => console.log(line));
}

/** The stored path to open after sign-in (removed), when it is a path of this app. */
export function takeRedirectPath(): string {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(AUTH_REDIRECT_PATH_KEY);
    localStorage.removeItem(AUTH_REDIRECT_PATH_KEY);
  } catch {
    // unreadable storage: the default
  }
  // Only a path on this origin: "//host" or a full URL would leave the app.
  if (stored && stored.startsWith("/") && !stored.startsWith("//") && !stored.startsWith("/\\")) return stored;
  if (stored) finalizeLog(LogLevel.WARN, "Ignoring a stored redirect that is not a path of the app");
  return DEFAULT_AFTER_SIGN_IN;
}

/** Completes an Apple sign-in whose ID token arrives in this page's URL fragment. */
export default function AppleFinalizePage() {
  const router = useRouter();
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void (async () => {
      try {
        const params = new URLSearchParams(browserLocation.hash().replace(/^#/, ""));
        const idToken = params.get("id_token");
        finalizeLog(LogLevel.INFO, `Fragment read (code ${params.has("code") ? "present" : "absent"})`);
        if (!idToken) throw new Error(APPLE_FINALIZE_TEXTS.noToken);
        // Only the Apple sign-in this window started (its token's nonce, a state if one came), once, in time.
        const outcome = takePendingCallback("apple", { state: params.get("state"), nonce: idTokenNonce(idToken) });
        if ("refused" in outcome) {
          finalizeLog(LogLevel.WARN, `Ignoring the sign-in: ${REFUSAL_TEXTS[outcome.refused]}`);
          throw new Error(
            outcome.refused === "nonce" ? APPLE_FINALIZE_TEXTS.notIssuedForIt : APPLE_FINALIZE_TEXTS.notStarted,
          );
        }
        try {
          await signInWithAppleCallback(idToken, outcome.taken.nonce, (line) => finalizeLog(LogLevel.WARN, line));
        } catch (error) {
          if (error instanceof AppleTokenError && error.reason === "nonce") {
            throw new Error(APPLE_FINALIZE_TEXTS.notIssuedForIt);
          }
          throw error;
        }
        finalizeLog(LogLevel.INFO, "Signed in with Apple");
        toast.success(APPLE_FINALIZE_TEXTS.success);
        router.push(takeRedirectPath());
      } catch (error) {
        const message = errorMessage(error, APPLE_FINALIZE_TEXTS.unknownError);
        const code = (error as { code?: unknown } | null)?.code;
        finalizeLog(LogLevel.ERROR, `Sign-in failed${typeof code === "string" ? ` (${code})` : ""}`);
        toast.error(APPLE_FINALIZE_TEXTS.failedPrefix + message);
        router.push(LOGIN_ROUTE);
      }
    })();
  }, [router]);

  return (
    <AuthLayout>
      <div className="flex h-full flex-col items-center justify-center gap-3 bg-gray-50">
        <Spinner size="large" />
        <h1 className="text-xl font-semibold text-gray-800">{APPLE_FINALIZE_TEXTS.heading}</h1>
        <p className="text-sm text-gray-500">{APPLE_FINALIZE_TEXTS.wait}</p>
      </div>
    </AuthLayout>
  );
}
