"use client";

import { useEffect, useState } from "react";
import { getCurrentWindow, isDesktop } from "@/shared/appshell/host";

export const RESIZE_SETTLE_MS = 300;

const LOG = "[GenericTitleBar] ";

/** Whether the window is in full screen, asked again once each resize has settled. */
export function useFullscreen(): boolean {
  const [isFullscreen, setIsFullscreen] = useState(false);

  useEffect(() => {
    if (!isDesktop()) {
      console.warn(`${LOG}Window API not available; window state is not followed`);
      return;
    }
    const win = getCurrentWindow();
    let mounted = true;
    let wait: ReturnType<typeof setTimeout> | undefined;
    let unlisten: (() => void) | undefined;
    const check = async () => {
      try {
        const maximized = await win.isMaximized();
        const fullscreen = await win.isFullscreen();
        console.log(`[DEBUG] Window status check - maximized: ${maximized}, fullscreen: ${fullscreen}`);
        if (mounted) setIsFullscreen(fullscreen === true);
      } catch (error) {
        console.error("Failed to check window status:", error);
      }
    };
    void check();
    win
      .onResized(() => {
        // The size settles over several events; ask once it has.
        clearTimeout(wait);
        wait = setTimeout(() => void check(), RESIZE_SETTLE_MS);
      })
      .then((stop) => {
        if (mounted) unlisten = stop;
        else stop();
      })
      .catch((error: unknown) => console.error("Failed to set up window event listeners:", error));
    return () => {
      mounted = false;
      clearTimeout(wait);
      unlisten?.();
    };
  }, []);

  return isFullscreen;
}
