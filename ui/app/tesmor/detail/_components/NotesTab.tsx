"use client";

import { EditorContent } from "@tiptap/react";
import { useRef } from "react";
import { FormatMenu } from "@/shared/components/editor/FormatMenu";
import { useNotesEditor } from "@/shared/components/editor/useNotesEditor";
import { toast } from "@/shared/components/ui/toast";
import { AnalyticsEvent, AnalyticsProperty, trackEvent } from "@/shared/services/analytics";
import { saveUserNotes, type TesmorUserNotes } from "@/shared/services/tesmorStore";
import { NOTES_EDITED_INTERVAL_MS, NOTES_TEXTS, SAVE_DELAY_MS } from "../_lib/detailText";
import { useDelayedWrite } from "../_hooks/useDelayedWrite";

export interface NotesTabProps {
  /** A non-empty `noteHTML` is the first content instead of `noteMD`. */
  userNotes: TesmorUserNotes;
  tesmorId: string;
  onContentUpdate: (markdown: string) => void;
}

/** The user's own notes; edits write `noteMD` a second after the last one. */
export function NotesTab({ userNotes, tesmorId, onContentUpdate }: NotesTabProps) {
  const lastEditedEvent = useRef(0);
  const scheduleSave = useDelayedWrite(
    (markdown: string) =>
      saveUserNotes(tesmorId, markdown).catch((error: unknown) => {
        console.error(NOTES_TEXTS.saveFailedLog, error);
        toast.error(NOTES_TEXTS.saveFailed);
      }),
    SAVE_DELAY_MS,
  );

  const editor = useNotesEditor({
    placeholder: NOTES_TEXTS.notesPlaceholder,
    initialMarkdown: userNotes.noteMD,
    initialHtml: userNotes.noteHTML,
    onMarkdownChange: (markdown) => {
      onContentUpdate(markdown);
      scheduleSave(markdown);
      const now = Date.now();
      if (now - lastEditedEvent.current > NOTES_EDITED_INTERVAL_MS) {
        lastEditedEvent.current = now;
        trackEvent(AnalyticsEvent.NOTES_EDITED, {
          [AnalyticsProperty.TESMOR_ID]: tesmorId,
          content_length: markdown.length,
        });
      }
    },
  });

  return (
    <div data-tab-panel="notes" className="p-4">
      <EditorContent editor={editor} />
      {editor && <FormatMenu editor={editor} />}
    </div>
  );
}
