"use client";

import { EditorContent } from "@tiptap/react";
import { FormatMenu } from "@/shared/components/editor/FormatMenu";
import { useNotesEditor } from "@/shared/components/editor/useNotesEditor";
import { toast } from "@/shared/components/ui/toast";
import { saveNoteText, type TesmorDisplayData } from "@/shared/services/tesmorStore";
import { NOTES_TEXTS, SAVE_DELAY_MS } from "../_lib/detailText";
import { useDelayedWrite } from "../_hooks/useDelayedWrite";
import { RatingStrip } from "./RatingStrip";

export interface TesmorsTabProps {
  /** The generated notes, Markdown. */
  tesmorsNoteText: string;
  tesmorData: TesmorDisplayData;
  onContentUpdate: (markdown: string) => void;
}

/** The notes the back-end wrote, editable; edits write `noteText` a second after the last one. */
export function TesmorsTab({ tesmorsNoteText, tesmorData, onContentUpdate }: TesmorsTabProps) {
  const tesmorId = tesmorData.id;
  const scheduleSave = useDelayedWrite(
    (markdown: string) =>
      saveNoteText(tesmorId, markdown).catch((error: unknown) => {
        console.error(NOTES_TEXTS.saveFailedLog, error);
        toast.error(NOTES_TEXTS.saveFailed);
      }),
    SAVE_DELAY_MS,
  );

  const editor = useNotesEditor({
    placeholder: NOTES_TEXTS.tesmorsPlaceholder,
    initialMarkdown: tesmorsNoteText,
    onMarkdownChange: (markdown) => {
      onContentUpdate(markdown);
      scheduleSave(markdown);
    },
  });

  return (
    <div data-tab-panel="tesmors" className="relative flex min-h-full flex-col">
      <div className="flex-1 p-4">
        <EditorContent editor={editor} />
        {editor && <FormatMenu editor={editor} />}
      </div>
      <RatingStrip tesmorId={tesmorId} tesmorName={tesmorData.name} />
    </div>
  );
}
