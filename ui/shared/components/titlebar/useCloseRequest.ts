"use client";

import { useEffect } from "react";
import { getCurrentWindow, isDesktop } from "@/shared/appshell/host";
import { closeWindow } from "./closeWindow";

/** The desktop's close of this window (Alt+F4, a taskbar's Close) takes the road of the close control. */
export function useCloseRequest(): void {
  useEffect(() => {
    if (!isDesktop()) return;
    let mounted = true;
    let unlisten: (() => void) | undefined;
    getCurrentWindow()
      .onCloseRequested(() => {
        closeWindow().catch((error: unknown) => console.error("[GenericTitleBar] Window control failed:", error));
      })
      .then((stop) => {
        if (mounted) unlisten = stop;
        else stop();
      })
      .catch((error: unknown) => console.error("Failed to set up window event listeners:", error));
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, []);
}
