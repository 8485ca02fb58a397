"use client";

import Link from "next/link";
import { STAGE_BUTTON, StagePanel } from "@/shared/components/frame/StagePanel";
import { ENTRY_ROUTE } from "@/shared/config/routes";
import { logCallbackState, useDeepLinkBounce, type BounceTarget } from "@/shared/hooks/useDeepLinkBounce";
import { browserLocation } from "@/shared/lib/location";

export const CALENDAR_CALLBACK_TEXTS = {
  headings: {
    processing: "Processing Calendar Authorization...",
    success: "Calendar Authorization Successful!",
    error: "Calendar Authorization Error",
  },
  wait: "Please wait a moment while we connect your calendar...",
  connected: "Your Google Calendar has been successfully connected!",
  redirecting: "Redirecting you back to the app...",
  failed: "Calendar Connection Failed",
  unknown: "An unknown error occurred during calendar connection.",
  tryAgain: "Try Again",
  noCode: "No authorization code found. Please try connecting your calendar again.",
  toast: "Authorization successful! Redirecting back to the app...",
} as const;

export const APP_CALENDAR_CALLBACK = "tesmors://auth/gcal-callback";

function readCode(): BounceTarget {
  const params = new URLSearchParams(browserLocation.search());
  const state = params.get("state");
  logCallbackState("[CALENDAR CALLBACK]", state);
  const code = params.get("code");
  if (!code) return { error: CALENDAR_CALLBACK_TEXTS.noCode };
  // Encoded, so a crafted code cannot add parameters of its own to the link.
  let link = `${APP_CALENDAR_CALLBACK}?code=${encodeURIComponent(code)}`;
  if (state) link += `&state=${encodeURIComponent(state)}`;
  return { link };
}

/** Ends a calendar consent that came back to this front-end in a browser. */
export default function CalendarCallbackPage() {
  const T = CALENDAR_CALLBACK_TEXTS;
  const { stage, message } = useDeepLinkBounce(readCode, T.toast);
  return (
    <StagePanel stage={stage} heading={T.headings[stage]}>
      {stage === "processing" && <p>{T.wait}</p>}
      {stage === "success" && (
        <>
          <p>{T.connected}</p>
          <p className="text-sm text-gray-500">{T.redirecting}</p>
        </>
      )}
      {stage === "error" && (
        <>
          <p className="font-medium text-red-600">{T.failed}</p>
          <p className="text-sm">{message || T.unknown}</p>
          <Link href={ENTRY_ROUTE} className={STAGE_BUTTON + " inline-block"}>
            {T.tryAgain}
          </Link>
        </>
      )}
    </StagePanel>
  );
}
