"use client";

import type { MouseEvent } from "react";
import { getCurrentWindow } from "@/shared/appshell/host";
import { ExpandIcon, MinusIcon } from "@/shared/components/icons/icons";
import { XIcon } from "@/shared/components/icons/XIcon";
import { closeWindow } from "./closeWindow";

export const WINDOW_CONTROL_LABELS = {
  close: "Close window",
  minimize: "Minimize window",
  fullscreen: "Full screen",
} as const;

function run(action: () => Promise<void>): void {
  action().catch((error: unknown) => console.error("[GenericTitleBar] Window control failed:", error));
}

/** Close, minimise and full screen; with Alt (Option) held the green one maximises instead. */
export function WindowControls() {
  const onFullscreen = (event: MouseEvent) => {
    const win = getCurrentWindow();
    if (event.altKey) run(() => win.toggleMaximize());
    else run(async () => win.setFullscreen(!(await win.isFullscreen())));
  };
  return (
    <div className="window-controls">
      <button
        type="button"
        aria-label={WINDOW_CONTROL_LABELS.close}
        className="window-control window-control--close"
        onClick={() => run(closeWindow)}
      >
        <XIcon />
      </button>
      <button
        type="button"
        aria-label={WINDOW_CONTROL_LABELS.minimize}
        className="window-control window-control--minimize"
        onClick={() => run(() => getCurrentWindow().minimize())}
      >
        <MinusIcon />
      </button>
      <button
        type="button"
        aria-label={WINDOW_CONTROL_LABELS.fullscreen}
        className="window-control window-control--fullscreen"
        onClick={onFullscreen}
      >
        <ExpandIcon />
      </button>
    </div>
  );
}
