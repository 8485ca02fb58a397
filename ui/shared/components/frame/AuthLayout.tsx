import type { ReactNode } from "react";
import { GenericTitleBar } from "@/shared/components/titlebar/GenericTitleBar";
import { CONTENT_FRAME_CLASS, WINDOW_FRAME_CLASS } from "./frameClasses";

/** Window frame: title bar on top, the page in the white content box. */
export function AuthLayout({ children }: { children: ReactNode }) {
  return (
    <div className={WINDOW_FRAME_CLASS}>
      <GenericTitleBar />
      <div className={CONTENT_FRAME_CLASS}>{children}</div>
    </div>
  );
}
