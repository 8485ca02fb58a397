"use client";

import { TITLE_PLACEHOLDER } from "../_lib/recordingText";

/** The meeting title; every change goes to `onChange` with the whole new text. */
export function TitleInput({ title, onChange }: { title: string; onChange: (title: string) => void }) {
  return (
    <input
      type="text"
      aria-label="Title"
      value={title}
      placeholder={TITLE_PLACEHOLDER}
      onChange={(event) => onChange(event.target.value)}
      className="w-full border-none bg-transparent text-3xl font-bold text-gray-900 outline-none placeholder:text-gray-400"
    />
  );
}
