"use client";

import type { ReactNode } from "react";
import { BackButtonProvider, useBackButton } from "@/shared/components/titlebar/BackButtonContext";
import { GenericTitleBar } from "@/shared/components/titlebar/GenericTitleBar";
import { CONTENT_FRAME_CLASS, WINDOW_FRAME_CLASS } from "./frameClasses";

function FrameBody({ children }: { children: ReactNode }) {
  const { showBackButton } = useBackButton();
  return (
    <div className={WINDOW_FRAME_CLASS}>
      <GenericTitleBar showBackButton={showBackButton} />
      <div className={CONTENT_FRAME_CLASS}>{children}</div>
    </div>
  );
}

/** Title bar on top, the page in the white content box; pages switch the back button through the context. */
export function WindowFrame({ children }: { children: ReactNode }) {
  return (
    <BackButtonProvider>
      <FrameBody>{children}</FrameBody>
    </BackButtonProvider>
  );
}
