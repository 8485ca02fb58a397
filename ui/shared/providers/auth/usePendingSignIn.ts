"use client";

import { useEffect, useMemo, useSyncExternalStore } from "react";
import { LogLevel } from "@/shared/appshell/host";
import {
  CALLBACK_TIME_LIMIT_MS,
  expirePendingCallback,
  parsePendingCallback,
  pendingSignInText,
  subscribePendingCallbacks,
  type PendingCallback,
} from "@/shared/storage/pendingCallbacks";
import { authLog } from "./authLog";

/**
 * The browser sign-in this window started and still waits for (shared by the window's contexts,
 * kept over a reload). An abandoned one ends after the time limit; its late callback is refused.
 */
export function usePendingSignIn(): PendingCallback | null {
  const pendingText = useSyncExternalStore(subscribePendingCallbacks, pendingSignInText, () => null);
  const pending = useMemo(() => {
    const stored = parsePendingCallback(pendingText);
    return stored && !stored.expired ? stored : null;
  }, [pendingText]);

  useEffect(() => {
    if (!pending) return;
    const left = pending.startedAt + CALLBACK_TIME_LIMIT_MS - Date.now();
    const timer = setTimeout(
      () => {
        if (expirePendingCallback(pending.kind, pending.csrf)) {
          authLog(LogLevel.WARN, "The sign-in in the browser was not completed in time");
        }
      },
      Math.max(0, left),
    );
    return () => clearTimeout(timer);
  }, [pending]);

  return pending;
}
