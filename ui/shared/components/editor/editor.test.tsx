import { Editor } from "@tiptap/core";
import { EditorContent } from "@tiptap/react";
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { FORMAT_MENU_ROOT_ATTRIBUTE, editorMarkdown, notesEditorExtensions } from "./extensions";
import { FORMAT_BUTTONS, FORMAT_MENU_ERROR, FormatMenu, shouldShowFormatMenu } from "./FormatMenu";
import { useNotesEditor } from "./useNotesEditor";

function makeEditor(markdown: string) {
  return new Editor({
    element: document.body.appendChild(document.createElement("div")),
    extensions: notesEditorExtensions("Write some notes..."),
    content: markdown,
    contentType: "markdown",
  });
}

// The menu's test on a document and a cursor, with the editor focused or not.
function menuShows(markdown: string, cursor: number | [number, number], focused = true) {
  const editor = makeEditor(markdown);
  const [from, to] = Array.isArray(cursor) ? cursor : [cursor, cursor];
  editor.commands.setTextSelection({ from, to });
  const state = editor.state;
  const shown = shouldShowFormatMenu({ view: { hasFocus: () => focused }, state, from: state.selection.from });
  editor.destroy();
  return shown;
}

describe("notes editor Markdown", () => {
  it("writes bullet items with a hyphen and lists without blank lines between items", () => {
    const editor = makeEditor("# Plan\n\n* one\n* two\n\n1. first\n2. second\n\n> quoted **bold** *it*");
    expect(editorMarkdown(editor)).toBe("# Plan\n\n- one\n- two\n\n1. first\n2. second\n\n> quoted **bold** *it*");
    editor.destroy();
  });

  it("reads HTML inside the Markdown", () => {
    const editor = makeEditor("<p>Hello <strong>there</strong></p>");
    expect(editorMarkdown(editor)).toBe("Hello **there**");
    editor.destroy();
  });

  it("is empty for an empty document", () => {
    const editor = makeEditor("");
    expect(editorMarkdown(editor)).toBe("");
    editor.destroy();
  });
});

describe("format menu visibility", () => {
  // Positions: in "text\n\n" + empty paragraph, the empty block's inside is at 7.
  it.each([
    ["an empty document", "", 1, true, false],
    ["blank text only", "   ", 1, true, false],
    ["an empty line after some text", "Some text\n\n<p></p>", 12, true, true],
    ["the middle of a non-empty paragraph", "Some text", 4, true, false],
    ["the start of a non-empty paragraph", "Some text", 1, true, false],
    ["an empty first block with text below", "<p></p><p>Below</p>", 1, true, true],
    ["a selection on an empty line", "Some text\n\n<p></p>", [2, 12] as [number, number], true, false],
    ["an unfocused editor", "Some text\n\n<p></p>", 12, false, false],
  ])("%s", (_name, markdown, cursor, focused, shown) => {
    expect(menuShows(markdown, cursor, focused)).toBe(shown);
  });

  it("hides and logs when the test throws", () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const failure = new Error("detached");
    const view = {
      hasFocus: () => {
        throw failure;
      },
    };
    const editor = makeEditor("x");
    expect(shouldShowFormatMenu({ view, state: editor.state, from: 1 })).toBe(false);
    expect(log).toHaveBeenCalledWith(FORMAT_MENU_ERROR, failure);
    editor.destroy();
  });
});

function Notes({ onChange }: { onChange: (markdown: string) => void }) {
  const editor = useNotesEditor({ placeholder: "Write some notes...", autofocus: "end", onMarkdownChange: onChange });
  return (
    <div>
      <EditorContent editor={editor} />
      {editor && <FormatMenu editor={editor} />}
    </div>
  );
}

describe("FormatMenu", () => {
  it("has the seven format buttons in order", () => {
    expect(FORMAT_BUTTONS.map((button) => button.title)).toEqual([
      "Bold",
      "Italic",
      "Heading 1",
      "Heading 2",
      "Bullet List",
      "Ordered List",
      "Quote",
    ]);
  });

  it("shows on an empty line after text, toggles a format, marks it active, and leaves nothing behind", async () => {
    const onChange = vi.fn();
    const user = userEvent.setup();
    const { unmount } = render(<Notes onChange={onChange} />);
    const area = await waitFor(() => {
      const element = document.querySelector<HTMLElement>(".ProseMirror");
      expect(element).not.toBeNull();
      return element!;
    });
    expect(area).toHaveAttribute("contenteditable", "true");

    await user.click(area);
    await user.keyboard("Agenda{Enter}");
    await waitFor(() => expect(onChange).toHaveBeenLastCalledWith(expect.stringMatching(/^Agenda\s*$/)));
    const root = await waitFor(() => {
      const element = document.querySelector(`[${FORMAT_MENU_ROOT_ATTRIBUTE}]`);
      expect(element).not.toBeNull();
      return element!;
    });
    expect(root).toHaveClass("floating-menu");

    const bullet = screen.getByRole("button", { name: "Bullet List" });
    expect(bullet).toHaveAttribute("aria-pressed", "false");
    await user.click(bullet);
    await waitFor(() =>
      expect(screen.getByRole("button", { name: "Bullet List" })).toHaveAttribute("aria-pressed", "true"),
    );
    await user.keyboard("first");
    await waitFor(() => expect(onChange).toHaveBeenLastCalledWith(expect.stringMatching(/^Agenda\n\n- first\s*$/)));

    unmount();
    // The menu package removes its element a frame later; the editor's cleanup does not wait.
    await act(async () => {});
    expect(document.querySelector(`[${FORMAT_MENU_ROOT_ATTRIBUTE}]`)).toBeNull();
  });
});
