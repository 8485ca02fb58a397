"use client";

import { useEffect, useState } from "react";
import { AuthLayout } from "@/shared/components/frame/AuthLayout";
import { STAGE_BUTTON, StagePanel } from "@/shared/components/frame/StagePanel";
import { uncachedLoginHref } from "@/shared/config/routes";
import { errorMessage } from "@/shared/lib/errors";
import { browserLocation } from "@/shared/lib/location";
import { signOutOfFirebase } from "@/shared/services/authService";
import { AUTH_DATA_KEY, clearStoredAuthData, LEGACY_SESSION_AUTH_KEYS } from "@/shared/storage/authStorage";

export const RESET_TEXTS = {
  heading: "Authentication Reset",
  working: "Resetting authentication state...",
  clearedPrefix: "Cleared",
  complete: "Reset Complete",
  completeLine: "All authentication data has been cleared. You can now sign in again.",
  goToLogin: "Go to Login",
  failed: "Reset Failed",
  failedLine: "There was an error resetting your authentication state. Please try again.",
  tryAgain: "Try Again",
} as const;

export const RESET_DELAY_MS = 1000;

// Session copies of older sign-ins; what sign-in itself removes before every attempt.
function clearLegacyStorage(): void {
  sessionStorage.removeItem(AUTH_DATA_KEY);
  for (const key of LEGACY_SESSION_AUTH_KEYS) sessionStorage.removeItem(key);
}

export const RESET_STEPS: ReadonlyArray<{ name: string; run: () => void | Promise<void> }> = [
  { name: "Firebase authentication", run: () => signOutOfFirebase() },
  { name: "Deep link auth data", run: clearStoredAuthData },
  { name: "Other storage data (migration cleanup)", run: clearLegacyStorage },
];

/** Clears the sign-in state so that the user can sign in afresh. */
export default function ResetPage() {
  const [done, setDone] = useState<string[]>([]);
  const [stage, setStage] = useState<"processing" | "complete" | "error">("processing");

  useEffect(() => {
    let current = true;
    const timer = setTimeout(async () => {
      try {
        for (const step of RESET_STEPS) {
          await step.run();
          if (!current) return;
          setDone((names) => [...names, step.name]);
        }
        setStage("complete");
      } catch (error) {
        console.error("[RESET] A reset step failed:", errorMessage(error));
        if (current) setStage("error");
      }
    }, RESET_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, []);

  const T = RESET_TEXTS;
  // Outside the auth group: the page frames itself.
  return (
    <AuthLayout>
      <StagePanel stage={stage === "complete" ? "success" : stage} heading={T.heading}>
        {stage === "processing" && (
          <>
            <p>{T.working}</p>
            <ul className="text-sm text-gray-500">
              {done.map((name) => (
                <li key={name}>
                  {T.clearedPrefix} {name}
                </li>
              ))}
            </ul>
          </>
        )}
        {stage === "complete" && (
          <>
            <p className="text-lg font-medium text-green-600">{T.complete}</p>
            <p>{T.completeLine}</p>
            <button
              type="button"
              className={STAGE_BUTTON}
              onClick={() => browserLocation.assign(uncachedLoginHref(Date.now()))}
            >
              {T.goToLogin}
            </button>
          </>
        )}
        {stage === "error" && (
          <>
            <p className="text-lg font-medium text-red-600">{T.failed}</p>
            <p>{T.failedLine}</p>
            <button type="button" className={STAGE_BUTTON} onClick={() => browserLocation.reload()}>
              {T.tryAgain}
            </button>
          </>
        )}
      </StagePanel>
    </AuthLayout>
  );
}
