import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FEEDBACK_TEXTS } from "@/shared/components/dialogs/feedbackText";
import type { TesmorDisplayData } from "@/shared/services/tesmorStore";
import { NOTES_TEXTS, RATING_TEXTS } from "../_lib/detailText";
import { NotesTab } from "./NotesTab";
import { RatingStrip } from "./RatingStrip";
import { TesmorsTab } from "./TesmorsTab";

vi.mock("@/shared/providers/AuthProvider", () => ({ useAuth: () => ({ user: { uid: "u1", email: "a@b.c" } }) }));

const store = vi.hoisted(() => ({
  saveNoteText: vi.fn(async (): Promise<void> => {}),
  saveUserNotes: vi.fn(async (): Promise<void> => {}),
  submitFeedback: vi.fn(async (): Promise<void> => {}),
}));
vi.mock("@/shared/services/tesmorStore", () => store);

const analytics = vi.hoisted(() => ({ trackEvent: vi.fn() }));
vi.mock("@/shared/services/analytics", async (original) => ({
  ...(await original<typeof import("@/shared/services/analytics")>()),
  trackEvent: analytics.trackEvent,
}));

const toasts = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock("@/shared/components/ui/toast", () => ({ toast: toasts }));

const TESMOR: TesmorDisplayData = {
  id: "t1",
  name: "Weekly sync",
  emoji: "x",
  dateCreated: new Date(2026, 0, 1),
  durationInSeconds: 60,
  tesmorType: "audioRecording",
};

interface EditorHandle {
  commands: { insertContent: (text: string) => boolean; setContent: (text: string) => boolean };
  getHTML: () => string;
}
async function editorOf(): Promise<EditorHandle> {
  const area = await waitFor(() => {
    const element = document.querySelector<HTMLElement & { editor?: EditorHandle }>(".ProseMirror");
    expect(element?.editor).toBeDefined();
    return element!;
  });
  return area.editor!;
}

beforeEach(() => {
  for (const fn of [...Object.values(store), ...Object.values(toasts), analytics.trackEvent]) fn.mockReset();
});
afterEach(() => vi.useRealTimers());

describe("TesmorsTab", () => {
  it("writes noteText once, with the last text, 1000 ms after three quick edits", async () => {
    const onContentUpdate = vi.fn();
    const { unmount } = render(
      <TesmorsTab tesmorsNoteText="Start" tesmorData={TESMOR} onContentUpdate={onContentUpdate} />,
    );
    const editor = await editorOf();
    vi.useFakeTimers();
    act(() => editor.commands.insertContent("one "));
    act(() => vi.advanceTimersByTime(300));
    act(() => editor.commands.insertContent("two "));
    act(() => vi.advanceTimersByTime(300));
    act(() => editor.commands.insertContent("three "));
    expect(onContentUpdate).toHaveBeenCalledTimes(3);
    expect(onContentUpdate).toHaveBeenLastCalledWith("one two three Start");
    act(() => vi.advanceTimersByTime(999));
    expect(store.saveNoteText).not.toHaveBeenCalled();
    // Leaving the tab does not drop the pending write.
    unmount();
    await act(async () => vi.advanceTimersByTime(1));
    expect(store.saveNoteText).toHaveBeenCalledExactlyOnceWith("t1", "one two three Start");
  });

  it("a failed write logs and shows the error toast; the text stays", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const failure = new Error("denied");
    store.saveNoteText.mockRejectedValue(failure);
    render(<TesmorsTab tesmorsNoteText="" tesmorData={TESMOR} onContentUpdate={() => {}} />);
    const editor = await editorOf();
    vi.useFakeTimers();
    act(() => editor.commands.insertContent("kept"));
    await act(async () => vi.advanceTimersByTime(1000));
    vi.useRealTimers();
    await waitFor(() => expect(toasts.error).toHaveBeenCalledWith(NOTES_TEXTS.saveFailed));
    expect(log).toHaveBeenCalledWith(NOTES_TEXTS.saveFailedLog, failure);
    expect(editor.getHTML()).toContain("kept");
  });
});

describe("NotesTab", () => {
  const notesEdited = () => analytics.trackEvent.mock.calls.filter(([name]) => name === "desktop_notes_edited");

  it("sends desktop_notes_edited on the first edit, not 3 s later, again 6 s after the first; saves noteMD", async () => {
    render(<NotesTab userNotes={{ noteMD: "", noteHTML: "" }} tesmorId="t1" onContentUpdate={() => {}} />);
    const editor = await editorOf();
    vi.useFakeTimers();
    act(() => editor.commands.insertContent("a"));
    expect(notesEdited()).toEqual([["desktop_notes_edited", { tesmor_id: "t1", content_length: 1 }]]);
    act(() => vi.advanceTimersByTime(3000));
    act(() => editor.commands.insertContent("b"));
    expect(notesEdited()).toHaveLength(1);
    act(() => vi.advanceTimersByTime(3000));
    act(() => editor.commands.insertContent("c"));
    expect(notesEdited()).toHaveLength(2);
    expect(notesEdited()[1][1]).toEqual({ tesmor_id: "t1", content_length: 3 });
    await act(async () => vi.advanceTimersByTime(1000));
    // Each edit came more than 1000 ms after the one before.
    expect(store.saveUserNotes).toHaveBeenCalledTimes(3);
    expect(store.saveUserNotes).toHaveBeenLastCalledWith("t1", "abc");
  });

  it.each([
    ["a non-empty noteHTML", { noteMD: "md text", noteHTML: "<p>html <strong>text</strong></p>" }, "html text"],
    ["no noteHTML", { noteMD: "md **text**", noteHTML: "" }, "md text"],
  ])("with %s starts from it", async (_name, userNotes, shown) => {
    render(<NotesTab userNotes={userNotes} tesmorId="t1" onContentUpdate={() => {}} />);
    await editorOf();
    expect(document.querySelector(".ProseMirror")).toHaveTextContent(shown);
  });
});

describe("RatingStrip", () => {
  it("thumbs up sends its event and thanks for 3000 ms, then the strip is gone", async () => {
    vi.useFakeTimers();
    render(<RatingStrip tesmorId="t1" tesmorName="Weekly sync" />);
    expect(screen.getByText(RATING_TEXTS.question)).toBeInTheDocument();
    act(() => screen.getByRole("button", { name: RATING_TEXTS.thumbsUp }).click());
    expect(analytics.trackEvent).toHaveBeenCalledWith("desktop_tesmors_thumbs_up", {
      tesmor_id: "t1",
      tesmor_title: "Weekly sync",
    });
    expect(screen.getByText(RATING_TEXTS.thanks)).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(2999));
    expect(screen.getByText(RATING_TEXTS.thanks)).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(document.querySelector("[data-rating-strip]")).toBeNull();
  });

  it("thumbs down opens the prefilled feedback form; a submit writes it and shows thanks", async () => {
    const user = userEvent.setup();
    render(<RatingStrip tesmorId="t1" tesmorName="Weekly sync" />);
    await user.click(screen.getByRole("button", { name: RATING_TEXTS.thumbsDown }));
    expect(analytics.trackEvent).toHaveBeenCalledWith("desktop_tesmors_thumbs_down", {
      tesmor_id: "t1",
      tesmor_title: "Weekly sync",
    });
    const dialog = await screen.findByRole("dialog");
    expect(dialog).toHaveTextContent(FEEDBACK_TEXTS.apology);
    expect(screen.getByPlaceholderText(FEEDBACK_TEXTS.placeholder)).toHaveValue(
      "I had issues with a tesmor: Weekly sync",
    );
    await user.click(screen.getByRole("button", { name: FEEDBACK_TEXTS.submit }));
    expect(store.submitFeedback).toHaveBeenCalledWith(
      "I had issues with a tesmor: Weekly sync",
      { id: "t1", title: "Weekly sync" },
      "",
      expect.anything(),
    );
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(screen.getByText(RATING_TEXTS.thanks)).toBeInTheDocument();
  });

  it("closing the form without submitting leaves the strip gone", async () => {
    const user = userEvent.setup();
    render(<RatingStrip tesmorId="t1" tesmorName="Weekly sync" />);
    await user.click(screen.getByRole("button", { name: RATING_TEXTS.thumbsDown }));
    await user.click(await screen.findByRole("button", { name: FEEDBACK_TEXTS.cancel }));
    await waitFor(() => expect(document.querySelector("[data-rating-strip]")).toBeNull());
    expect(store.submitFeedback).not.toHaveBeenCalled();
  });
});
