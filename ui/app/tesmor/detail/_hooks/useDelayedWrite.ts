"use client";

import { useCallback, useEffect, useRef } from "react";
import { addPendingWrite } from "@/shared/lib/pendingWrites";

interface Waiting<T> {
  value: T;
  timer: ReturnType<typeof setTimeout>;
  drop: () => void;
}

/**
 * Writes the latest value `delayMs` after the last call. A waiting write outlives
 * the component (it still runs on time after a tab switch), and runs at once when
 * the user leaves (see `flushPendingWrites`). The write answers once it is kept on
 * this machine, not when the store has it.
 */
export function useDelayedWrite<T>(write: (value: T) => Promise<unknown> | void, delayMs: number): (value: T) => void {
  const latestWrite = useRef(write);
  useEffect(() => {
    latestWrite.current = write;
  }, [write]);
  const waiting = useRef<Waiting<T> | null>(null);

  const runNow = useCallback(() => {
    const entry = waiting.current;
    if (!entry) return;
    waiting.current = null;
    clearTimeout(entry.timer);
    entry.drop();
    return latestWrite.current(entry.value);
  }, []);

  return useCallback(
    (value: T) => {
      const entry = waiting.current;
      if (entry) clearTimeout(entry.timer);
      waiting.current = {
        value,
        timer: setTimeout(runNow, delayMs),
        drop: entry?.drop ?? addPendingWrite(runNow),
      };
    },
    [delayMs, runNow],
  );
}
