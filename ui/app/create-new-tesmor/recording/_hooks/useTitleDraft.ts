"use client";

import { useCallback, useRef, useState } from "react";

/**
 * The meeting title as the input shows it. Every change renames the host's
 * timer; while renames are on their way the typed text is shown (and is what
 * the meeting keeps), afterwards the host's title.
 */
export function useTitleDraft(hostTitle: string, rename: (title: string) => Promise<void>) {
  const [draft, setDraft] = useState<string | null>(null);
  const pending = useRef(0);

  const change = useCallback(
    (next: string) => {
      setDraft(next);
      pending.current += 1;
      void rename(next).finally(() => {
        pending.current -= 1;
        if (pending.current === 0) setDraft(null);
      });
    },
    [rename],
  );

  return { title: draft ?? hostTitle, change };
}
