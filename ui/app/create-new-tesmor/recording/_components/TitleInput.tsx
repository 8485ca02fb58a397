"use client";

import { useRef, useState } from "react";
import { TITLE_PLACEHOLDER } from "../_lib/recordingText";

/**
 * The meeting title, renamed on the host at every change. While renames are
 * on their way the input keeps what was typed, so fast typing loses nothing;
 * afterwards it shows the host's title.
 */
export function TitleInput({ title, onRename }: { title: string; onRename: (title: string) => Promise<void> }) {
  const [draft, setDraft] = useState<string | null>(null);
  const pending = useRef(0);

  return (
    <input
      type="text"
      aria-label="Title"
      value={draft ?? title}
      placeholder={TITLE_PLACEHOLDER}
      onChange={(event) => {
        const next = event.target.value;
        setDraft(next);
        pending.current += 1;
        void onRename(next).finally(() => {
          pending.current -= 1;
          if (pending.current === 0) setDraft(null);
        });
      }}
      className="w-full border-none bg-transparent text-3xl font-bold text-gray-900 outline-none placeholder:text-gray-400"
    />
  );
}
