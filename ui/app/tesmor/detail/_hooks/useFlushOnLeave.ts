"use client";

import { useEffect } from "react";
import { isDesktop, listen } from "@/shared/appshell/host";
import { BEFORE_NAVIGATION_EVENT } from "@/shared/components/titlebar/useBackNavigation";
import { flushPendingWrites } from "@/shared/lib/pendingWrites";

const flush = () => void flushPendingWrites();

/**
 * Runs the view's waiting writes at once when the view goes away, however it
 * goes: the title bar's back action (which loads the next page 100 ms after
 * "before-navigation"), the window or page being hidden or unloaded, or a move
 * to another page inside the app.
 */
export function useFlushOnLeave(): void {
  useEffect(() => {
    const onVisibility = () => {
      if (document.visibilityState === "hidden") flush();
    };
    window.addEventListener("pagehide", flush);
    window.addEventListener("beforeunload", flush);
    document.addEventListener("visibilitychange", onVisibility);

    let active = true;
    let unlisten: (() => void) | undefined;
    if (isDesktop()) {
      listen(BEFORE_NAVIGATION_EVENT, flush)
        .then((stop) => {
          if (active) unlisten = stop;
          else stop();
        })
        .catch((error: unknown) => console.error(`Failed to listen to ${BEFORE_NAVIGATION_EVENT}:`, error));
    }
    return () => {
      active = false;
      unlisten?.();
      window.removeEventListener("pagehide", flush);
      window.removeEventListener("beforeunload", flush);
      document.removeEventListener("visibilitychange", onVisibility);
      flush();
    };
  }, []);
}
