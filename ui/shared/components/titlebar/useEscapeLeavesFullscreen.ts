"use client";

import { useEffect } from "react";
import { getCurrentWindow } from "@/shared/appshell/host";

const LOG = "[GenericTitleBar] ";

/**
 * The controls are hidden in full screen and this platform offers no other way out: Escape
 * leaves it (unless a dialog or menu took the key).
 */
export function useEscapeLeavesFullscreen(isFullscreen: boolean): void {
  useEffect(() => {
    if (!isFullscreen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      getCurrentWindow()
        .setFullscreen(false)
        .catch((error: unknown) => console.error(`${LOG}Failed to leave full screen:`, error));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [isFullscreen]);
}
