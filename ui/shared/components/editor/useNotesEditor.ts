"use client";
import "@/shared/styles/editor.css";

import type { Editor } from "@tiptap/core";
import { useEditor } from "@tiptap/react";
import { useEffect, useRef } from "react";
import { EDITOR_CONTENT_CLASS, editorMarkdown, notesEditorExtensions, removeFormatMenuRoots } from "./extensions";

export interface NotesEditorOptions {
  placeholder: string;
  /** Markdown (HTML inside it is accepted). */
  initialMarkdown?: string;
  /** When not empty, the first content instead of the Markdown. */
  initialHtml?: string;
  /** "end" puts the cursor at the end once the editor exists. */
  autofocus?: false | "end";
  /** Called with the Markdown after every change. */
  onMarkdownChange: (markdown: string) => void;
}

/** A Markdown notes editor; its menu pop-ups go with it. */
export function useNotesEditor({
  placeholder,
  initialMarkdown = "",
  initialHtml = "",
  autofocus = false,
  onMarkdownChange,
}: NotesEditorOptions): Editor | null {
  const onChange = useRef(onMarkdownChange);
  useEffect(() => {
    onChange.current = onMarkdownChange;
  }, [onMarkdownChange]);

  const editor = useEditor({
    extensions: notesEditorExtensions(placeholder),
    content: initialHtml !== "" ? initialHtml : initialMarkdown,
    contentType: initialHtml !== "" ? "html" : "markdown",
    editable: true,
    autofocus,
    // The pages are pre-rendered without a document.
    immediatelyRender: false,
    editorProps: { attributes: { class: EDITOR_CONTENT_CLASS } },
    onUpdate: ({ editor: current }) => onChange.current(editorMarkdown(current)),
  });

  useEffect(() => () => removeFormatMenuRoots(), []);

  return editor;
}
