"use client";

import type { ReactNode } from "react";
import { DRAG_REGION, TITLE_BAR_CLASS } from "@/shared/components/frame/frameClasses";

export interface GenericTitleBarProps {
  /** Placed in the centre of the bar. */
  children?: ReactNode;
}

/** The frameless window's own title bar; the whole bar drags the window. */
export function GenericTitleBar({ children }: GenericTitleBarProps) {
  return (
    <div className={TITLE_BAR_CLASS} {...DRAG_REGION}>
      <div className="flex items-center" {...DRAG_REGION} />
      <div className="flex flex-1 items-center justify-center" {...DRAG_REGION}>
        {children}
      </div>
    </div>
  );
}
