"use client";

import { useEffect } from "react";
import { recordVisit } from "./navigationHistory";

/** Adds every path the bar is shown on to the history that Back walks. */
export function useNavigationHistory(pathname: string | null): void {
  useEffect(() => {
    if (pathname) recordVisit(pathname);
  }, [pathname]);
}
