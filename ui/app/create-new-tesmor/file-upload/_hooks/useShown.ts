"use client";

import { useEffect, useRef, type RefObject } from "react";

/**
 * Whether the page is still shown. A step that answers after the user left (Cancel, Record
 * Instead, Back) must change nothing: the user is somewhere else now, perhaps recording.
 */
export function useShown(): RefObject<boolean> {
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  return shown;
}
