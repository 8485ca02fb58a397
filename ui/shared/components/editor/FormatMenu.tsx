"use client";

import type { Editor } from "@tiptap/core";
import type { EditorState } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";
import { useEditorState } from "@tiptap/react";
import { FloatingMenu } from "@tiptap/react/menus";
import type { ComponentType, SVGProps } from "react";
import {
  BoldIcon,
  BulletListIcon,
  Heading1Icon,
  Heading2Icon,
  ItalicIcon,
  OrderedListIcon,
  QuoteIcon,
} from "@/shared/components/icons/icons";
import { cn } from "@/shared/lib/utils";
import { FORMAT_MENU_ROOT_ATTRIBUTE } from "./extensions";

export const FORMAT_MENU_ERROR = "FloatingMenu error:";

type FormatKey = "bold" | "italic" | "heading1" | "heading2" | "bulletList" | "orderedList" | "blockquote";

interface FormatButton {
  key: FormatKey;
  title: string;
  Icon: ComponentType<SVGProps<SVGSVGElement>>;
  isActive: (editor: Editor) => boolean;
  toggle: (editor: Editor) => void;
}

/** The menu's buttons, in order. */
export const FORMAT_BUTTONS: readonly FormatButton[] = [
  {
    key: "bold",
    title: "Bold",
    Icon: BoldIcon,
    isActive: (e) => e.isActive("bold"),
    toggle: (e) => e.chain().focus().toggleBold().run(),
  },
  {
    key: "italic",
    title: "Italic",
    Icon: ItalicIcon,
    isActive: (e) => e.isActive("italic"),
    toggle: (e) => e.chain().focus().toggleItalic().run(),
  },
  {
    key: "heading1",
    title: "Heading 1",
    Icon: Heading1Icon,
    isActive: (e) => e.isActive("heading", { level: 1 }),
    toggle: (e) => e.chain().focus().toggleHeading({ level: 1 }).run(),
  },
  {
    key: "heading2",
    title: "Heading 2",
    Icon: Heading2Icon,
    isActive: (e) => e.isActive("heading", { level: 2 }),
    toggle: (e) => e.chain().focus().toggleHeading({ level: 2 }).run(),
  },
  {
    key: "bulletList",
    title: "Bullet List",
    Icon: BulletListIcon,
    isActive: (e) => e.isActive("bulletList"),
    toggle: (e) => e.chain().focus().toggleBulletList().run(),
  },
  {
    key: "orderedList",
    title: "Ordered List",
    Icon: OrderedListIcon,
    isActive: (e) => e.isActive("orderedList"),
    toggle: (e) => e.chain().focus().toggleOrderedList().run(),
  },
  {
    key: "blockquote",
    title: "Quote",
    Icon: QuoteIcon,
    isActive: (e) => e.isActive("blockquote"),
    toggle: (e) => e.chain().focus().toggleBlockquote().run(),
  },
];

export interface FormatMenuContext {
  view: Pick<EditorView, "hasFocus">;
  state: Pick<EditorState, "doc" | "selection">;
  from: number;
}

/**
 * Shown at the start of an empty block only, and only once the focused
 * document holds some text and nothing is selected.
 */
export function shouldShowFormatMenu({ view, state, from }: FormatMenuContext): boolean {
  try {
    if (!view.hasFocus()) return false;
    if (state.doc.textContent.trim() === "") return false;
    if (!state.selection.empty) return false;
    if (from <= 1) {
      const first = state.doc.firstChild;
      return !first || first.content.size === 0;
    }
    const { $from } = state.selection;
    return $from.parentOffset === 0 && $from.parent.content.size === 0;
  } catch (error) {
    console.error(FORMAT_MENU_ERROR, error);
    return false;
  }
}

const MENU_ROOT_PROPS = { [FORMAT_MENU_ROOT_ATTRIBUTE]: "true" };

/** The floating row of format buttons of a notes editor. */
export function FormatMenu({ editor, className }: { editor: Editor; className?: string }) {
  const active = useEditorState({
    editor,
    selector: ({ editor: current }) =>
      Object.fromEntries(FORMAT_BUTTONS.map((button) => [button.key, button.isActive(current)])) as Record<
        FormatKey,
        boolean
      >,
  });

  return (
    <FloatingMenu editor={editor} shouldShow={shouldShowFormatMenu} className="floating-menu" {...MENU_ROOT_PROPS}>
      <div
        role="toolbar"
        aria-label="Format"
        className={cn(
          "flex items-center gap-0.5 rounded-lg border border-gray-200 bg-white p-1 shadow-lg transition-opacity duration-100",
          className,
        )}
      >
        {FORMAT_BUTTONS.map(({ key, title, Icon, toggle }) => (
          <button
            key={key}
            type="button"
            title={title}
            aria-label={title}
            aria-pressed={active[key]}
            onClick={() => toggle(editor)}
            className={cn(
              "flex size-8 items-center justify-center rounded-md text-gray-600 hover:bg-gray-100",
              active[key] && "is-active bg-gray-100 text-accent",
            )}
          >
            <Icon className="size-4" />
          </button>
        ))}
      </div>
    </FloatingMenu>
  );
}
