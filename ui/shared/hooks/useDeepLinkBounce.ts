"use client";

// The browser-side end of a sign-in or calendar consent that came back to this front-end
// instead of the web front-end's redirect pages: hands the token or code to the app as a
// tesmors:// link.
import { useEffect, useState } from "react";
import { toast } from "@/shared/components/ui/toast";
import type { Stage } from "@/shared/components/frame/StagePanel";
import { errorMessage } from "@/shared/lib/errors";
import { browserLocation } from "@/shared/lib/location";

/** Wait after mounting before the location is read. */
export const BOUNCE_DELAY_MS = 1000;

export const BOUNCE_TEXTS = {
  redirectFailed: "Failed to redirect back to the app: ",
  critical: "A critical error occurred: ",
} as const;

/** What the page read: the deep link to open, or the text of its error stage. */
export type BounceTarget = { link: string } | { error: string };

/** The state parameter is URL-encoded JSON; only whether it reads is logged, never its content. */
export function logCallbackState(tag: string, state: string | null): void {
  if (state === null) return;
  try {
    JSON.parse(decodeURIComponent(state));
    console.log(`${tag} Callback state received`);
  } catch {
    console.warn(`${tag} Callback state is not readable JSON`);
  }
}

export function useDeepLinkBounce(read: () => BounceTarget, successToast: string) {
  const [stage, setStage] = useState<Stage>("processing");
  const [message, setMessage] = useState("");

  useEffect(() => {
    const fail = (text: string) => {
      setMessage(text);
      setStage("error");
    };
    const timer = setTimeout(() => {
      try {
        const target = read();
        if ("error" in target) return fail(target.error);
        setStage("success");
        toast.success(successToast);
        try {
          browserLocation.assign(target.link);
        } catch (error) {
          fail(BOUNCE_TEXTS.redirectFailed + errorMessage(error));
        }
      } catch (error) {
        fail(BOUNCE_TEXTS.critical + errorMessage(error));
      }
    }, BOUNCE_DELAY_MS);
    return () => clearTimeout(timer);
    // Once per load.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return { stage, message };
}
