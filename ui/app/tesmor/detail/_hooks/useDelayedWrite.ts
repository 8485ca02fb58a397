"use client";

import { useCallback, useEffect, useRef } from "react";

/**
 * Writes the latest value `delayMs` after the last call. A write still pending when
 * the component goes away runs anyway, so an edit made just before leaving is kept.
 */
export function useDelayedWrite<T>(write: (value: T) => void, delayMs: number): (value: T) => void {
  const latestWrite = useRef(write);
  useEffect(() => {
    latestWrite.current = write;
  }, [write]);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  return useCallback(
    (value: T) => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = setTimeout(() => {
        timer.current = null;
        latestWrite.current(value);
      }, delayMs);
    },
    [delayMs],
  );
}
