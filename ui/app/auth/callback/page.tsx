"use client";

import Link from "next/link";
import { STAGE_BUTTON, StagePanel } from "@/shared/components/frame/StagePanel";
import { LOGIN_ROUTE } from "@/shared/config/routes";
import { logCallbackState, useDeepLinkBounce, type BounceTarget } from "@/shared/hooks/useDeepLinkBounce";
import { browserLocation } from "@/shared/lib/location";

export const AUTH_CALLBACK_TEXTS = {
  headings: {
    processing: "Processing Authentication...",
    success: "Authentication Successful!",
    error: "Authentication Error",
  },
  wait: "Please wait a moment while we complete your sign-in...",
  signedIn: "You have been successfully signed in!",
  redirecting: "Redirecting you to the home page...",
  failed: "Authentication Failed",
  unknown: "An unknown error occurred during sign-in.",
  tryAgain: "Try Again",
  noToken: "No authentication token found in URL. Please try again.",
  toast: "Authentication successful! Redirecting back to the app...",
} as const;

export const APP_AUTH_CALLBACK = "tesmors://auth/callback";

function readToken(): BounceTarget {
  const params = new URLSearchParams(browserLocation.hash().replace(/^#/, ""));
  const state = params.get("state");
  logCallbackState("[AUTH CALLBACK]", state);
  const token = params.get("id_token");
  if (!token) return { error: AUTH_CALLBACK_TEXTS.noToken };
  // The token alone, as the web front-end's page sends it: the app knows its own sign-in by the
  // token's nonce. Encoded, so a crafted token cannot add parameters of its own to the link.
  return { link: `${APP_AUTH_CALLBACK}#id_token=${encodeURIComponent(token)}` };
}

/** Ends a Google sign-in that came back to this front-end in a browser. */
export default function AuthCallbackPage() {
  const T = AUTH_CALLBACK_TEXTS;
  const { stage, message } = useDeepLinkBounce(readToken, T.toast);
  return (
    <StagePanel stage={stage} heading={T.headings[stage]}>
      {stage === "processing" && <p>{T.wait}</p>}
      {stage === "success" && (
        <>
          <p>{T.signedIn}</p>
          <p className="text-sm text-gray-500">{T.redirecting}</p>
        </>
      )}
      {stage === "error" && (
        <>
          <p className="font-medium text-red-600">{T.failed}</p>
          <p className="text-sm">{message || T.unknown}</p>
          <Link href={LOGIN_ROUTE} className={STAGE_BUTTON + " inline-block"}>
            {T.tryAgain}
          </Link>
        </>
      )}
    </StagePanel>
  );
}
