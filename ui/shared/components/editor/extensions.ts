// The set-up every notes editor of the app shares: StarterKit, a placeholder,
// the floating menu and Markdown in and out.
import type { Editor, Extensions } from "@tiptap/core";
import FloatingMenu from "@tiptap/extension-floating-menu";
import Placeholder from "@tiptap/extension-placeholder";
import { Markdown } from "@tiptap/markdown";
import StarterKit from "@tiptap/starter-kit";

/** Marks the floating menu's pop-up element so that it can be removed with its editor. */
export const FORMAT_MENU_ROOT_ATTRIBUTE = "data-format-menu-root";

/** Text size and spacing of the editor area; the editor stylesheet does the rest. */
export const EDITOR_CONTENT_CLASS = "max-w-none text-base text-gray-900 focus:outline-none";

export function notesEditorExtensions(placeholder: string): Extensions {
  return [StarterKit, Placeholder.configure({ placeholder }), FloatingMenu, Markdown];
}

/** The editor's Markdown, or its plain text when the Markdown comes out empty. */
export function editorMarkdown(editor: Editor): string {
  const markdown = editor.getMarkdown();
  return markdown !== "" ? markdown : editor.getText();
}

/** Pop-ups the floating menu leaves in the page after its editor is gone. */
export function removeFormatMenuRoots(root: ParentNode = document): void {
  root.querySelectorAll(`[${FORMAT_MENU_ROOT_ATTRIBUTE}]`).forEach((element) => element.remove());
}
