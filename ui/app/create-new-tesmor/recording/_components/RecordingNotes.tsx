"use client";

import { EditorContent } from "@tiptap/react";
import { FormatMenu } from "@/shared/components/editor/FormatMenu";
import { useNotesEditor } from "@/shared/components/editor/useNotesEditor";
import { NOTES_PLACEHOLDER } from "../_lib/recordingText";

/** The meeting's own notes, empty at start, focused at its end. */
export function RecordingNotes({ onChange }: { onChange: (markdown: string) => void }) {
  const editor = useNotesEditor({
    placeholder: NOTES_PLACEHOLDER,
    autofocus: "end",
    onMarkdownChange: (markdown) => {
      console.log("Notes updated:", markdown);
      onChange(markdown);
    },
  });

  return (
    <div className="flex min-h-[200px] flex-1 flex-col">
      <EditorContent editor={editor} className="flex-1" />
      {editor && <FormatMenu editor={editor} />}
    </div>
  );
}
