import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installPageApiStub, removePageApiStub, type PageApiStub } from "@/shared/appshell/testing/pageApiStub";
import { BACK_LABEL } from "@/shared/components/titlebar/genericTitleBarText";
import { BEFORE_NAVIGATION_EVENT } from "@/shared/components/titlebar/useBackNavigation";
import { RecordingProvider } from "@/shared/providers/RecordingProvider";
import type { KeptTesmorWrites, TesmorAllData } from "@/shared/services/tesmorStore";
import { fakeAuthState, fakeUser, resetFakeAuth } from "@/shared/services/testing/fakeAuthService";
import { DETAIL_TEXTS, READ_RETRY_DELAYS_MS } from "./_lib/detailText";
import Page from "./page";

vi.mock("howler", async () => (await import("@/shared/components/audio/testing/fakeHowler")).fakeHowler);
vi.mock("@/shared/services/authService", () => import("@/shared/services/testing/fakeAuthService"));
vi.mock("@/shared/providers/AuthProvider", () => ({ useAuth: () => ({ user: null }) }));

const nav = vi.hoisted(() => ({ search: "" }));
vi.mock("next/navigation", () => ({
  useSearchParams: () => new URLSearchParams(nav.search),
  usePathname: () => "/tesmor/detail",
  useRouter: () => ({ push: vi.fn() }),
}));

const store = vi.hoisted(() => ({
  // `final`: the store refused for good; `code`: its error code.
  TesmorReadError: class TesmorReadError extends Error {
    code?: string;
    final = false;
  },
  fetchTesmorAllData: vi.fn(),
  updateTesmorName: vi.fn(async () => ({ stored: Promise.resolve() })),
  keptWritesFor: vi.fn((): KeptTesmorWrites => ({ data: {} })),
  saveNoteText: vi.fn(async () => {}),
  saveUserNotes: vi.fn(async () => {}),
  submitFeedback: vi.fn(async () => {}),
  onKeptWriteRefused: vi.fn(() => () => {}),
}));
vi.mock("@/shared/services/tesmorStore", () => store);

const audio = vi.hoisted(() => ({ getAudioUrl: vi.fn(async (): Promise<string | null> => null) }));
vi.mock("@/shared/services/audioUploader", () => audio);

const analytics = vi.hoisted(() => ({ trackEvent: vi.fn() }));
vi.mock("@/shared/services/analytics", async (original) => ({
  ...(await original<typeof import("@/shared/services/analytics")>()),
  trackEvent: analytics.trackEvent,
}));

const USER = fakeUser({ uid: "u1" });

function allData(overrides: Partial<TesmorAllData> = {}): TesmorAllData {
  return {
    displayData: {
      id: "t1",
      name: "Weekly sync",
      emoji: "x",
      dateCreated: new Date(2026, 11, 14, 10, 0),
      durationInSeconds: 95,
      tesmorType: "audioRecording",
    },
    notes: "# Summary\n\nAll good",
    transcript: {
      title: "Weekly sync",
      durationSeconds: 95,
      transcriptObj: [
        { start: 59_999, end: 61_000, speakerLabel: "Ada", text: "Hello all" },
        { start: 4_530_000, end: 4_531_000, speakerLabel: "", text: "Bye" },
      ],
    },
    chatMessages: [],
    userNotes: { noteMD: "mine", noteHTML: "" },
    ...overrides,
  };
}

async function renderPage(search: string) {
  nav.search = search;
  // The root layout's recording provider, which the title bar reads.
  const view = render(
    <RecordingProvider>
      <Page />
    </RecordingProvider>,
  );
  await act(async () => {});
  return view;
}

const viewedCalls = () => analytics.trackEvent.mock.calls.filter(([name]) => name === "desktop_tesmor_viewed");

beforeEach(() => {
  resetFakeAuth();
  fakeAuthState.current = USER;
  for (const fn of Object.values(store)) if ("mockClear" in fn) fn.mockClear();
  store.fetchTesmorAllData.mockReset();
  store.keptWritesFor.mockReset().mockReturnValue({ data: {} });
  audio.getAudioUrl.mockReset().mockResolvedValue(null);
  analytics.trackEvent.mockReset();
});

describe("TesmorDetailPage states", () => {
  it("without an id says so, never asks the store, and Go Back steps back", async () => {
    const back = vi.spyOn(window.history, "back").mockImplementation(() => {});
    await renderPage("");
    expect(screen.getByRole("alert")).toHaveTextContent(DETAIL_TEXTS.noId);
    expect(store.fetchTesmorAllData).not.toHaveBeenCalled();
    await userEvent.setup().click(screen.getByRole("button", { name: DETAIL_TEXTS.goBack }));
    expect(back).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["no transcriptData", allData({ transcript: null }), DETAIL_TEXTS.notFound],
    ["no tesmor document", allData({ displayData: null }), DETAIL_TEXTS.notFound],
  ])("with %s shows the not-found box", async (_name, data, text) => {
    store.fetchTesmorAllData.mockResolvedValue(data);
    await renderPage("id=t1");
    expect(store.fetchTesmorAllData).toHaveBeenCalledWith("t1", USER);
    expect(screen.getByRole("alert")).toHaveTextContent(text);
    expect(screen.getByRole("button", { name: DETAIL_TEXTS.goBack })).toBeInTheDocument();
  });

  it("with no user yet (a start, the sign-in guard's grace) waits for one instead of reading nothing", async () => {
    fakeAuthState.current = null;
    store.fetchTesmorAllData.mockResolvedValue(allData());
    await renderPage("id=t1");
    expect(screen.getByText(DETAIL_TEXTS.loading)).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(store.fetchTesmorAllData).not.toHaveBeenCalled();
    await act(async () => fakeAuthState.set(USER));
    expect(store.fetchTesmorAllData).toHaveBeenCalledWith("t1", USER);
    expect(await screen.findByRole("textbox", { name: DETAIL_TEXTS.titleLabel }, { timeout: 10_000 })).toHaveValue(
      "Weekly sync",
    );
  });

  it("shows what this machine keeps and the store does not have yet over what was read", async () => {
    store.keptWritesFor.mockReturnValue({
      tesmor: { name: "Kept title" },
      data: {
        userNotes: { noteMD: "kept own notes" },
        noteData: { noteText: "kept generated notes" },
        chatMessages: { messages: [{ id: "q1", role: "user", content: "kept question" }] },
      },
    });
    store.fetchTesmorAllData.mockResolvedValue(allData({ userNotes: { noteMD: "mine", noteHTML: "<p>old html</p>" } }));
    await renderPage("id=t1");
    expect(await screen.findByRole("textbox", { name: DETAIL_TEXTS.titleLabel }, { timeout: 10_000 })).toHaveValue(
      "Kept title",
    );
    expect(store.keptWritesFor).toHaveBeenCalledWith("u1", "t1");
    await waitFor(() => expect(document.querySelector(".ProseMirror")).toHaveTextContent("kept generated notes"));
    expect(screen.getByText("kept question")).toBeInTheDocument();
    await userEvent.setup().click(screen.getByRole("tab", { name: "Notes" }));
    await waitFor(() => expect(document.querySelector(".ProseMirror")).toHaveTextContent("kept own notes"));
  });

  it("a thrown load shows the failure text and logs it", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const failure = new Error("offline");
    store.fetchTesmorAllData.mockRejectedValue(failure);
    await renderPage("id=t1");
    expect(screen.getByRole("alert")).toHaveTextContent(DETAIL_TEXTS.loadFailed);
    expect(log).toHaveBeenCalledWith(DETAIL_TEXTS.loadFailedLog, failure);
  });

  it("tries a read the store did not answer again, and shows the meeting once it answers", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.useFakeTimers();
    try {
      store.fetchTesmorAllData
        .mockRejectedValueOnce(new store.TesmorReadError("offline"))
        .mockRejectedValueOnce(new store.TesmorReadError("offline"))
        .mockResolvedValue(allData());
      await renderPage("id=t1");
      await act(() => vi.advanceTimersByTimeAsync(READ_RETRY_DELAYS_MS[0]));
      expect(screen.getByText(DETAIL_TEXTS.loading)).toBeInTheDocument();
      expect(screen.queryByRole("alert")).toBeNull();
      await act(() => vi.advanceTimersByTimeAsync(READ_RETRY_DELAYS_MS[1]));
      expect(store.fetchTesmorAllData).toHaveBeenCalledTimes(3);
      expect(screen.queryByText(DETAIL_TEXTS.loading)).toBeNull();
      expect(screen.queryByRole("alert")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("a read that keeps failing is a wait: it keeps trying and never shows a failure or not-found", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.useFakeTimers();
    try {
      store.fetchTesmorAllData.mockRejectedValue(new store.TesmorReadError("offline"));
      await renderPage("id=t1");
      await act(() => vi.advanceTimersByTimeAsync(60_000));
      expect(store.fetchTesmorAllData.mock.calls.length).toBeGreaterThan(READ_RETRY_DELAYS_MS.length + 3);
      expect(screen.queryByRole("alert")).toBeNull();
      expect(screen.getByText(DETAIL_TEXTS.waitingForStore)).toBeInTheDocument();
      // The wait has a way out.
      expect(screen.getByRole("button", { name: BACK_LABEL })).toBeInTheDocument();

      store.fetchTesmorAllData.mockResolvedValue(allData());
      await act(() => vi.advanceTimersByTimeAsync(READ_RETRY_DELAYS_MS.at(-1)!));
      expect(screen.queryByText(DETAIL_TEXTS.waitingForStore)).toBeNull();
      expect(screen.queryByRole("alert")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ["permission-denied", DETAIL_TEXTS.accessRefused],
    ["unauthenticated", DETAIL_TEXTS.accessRefused],
    ["invalid-argument", DETAIL_TEXTS.invalidId],
    ["failed-precondition", DETAIL_TEXTS.loadFailed],
  ])("a read the store refuses for good (%s) shows its error at once and is not tried again", async (code, text) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.useFakeTimers();
    try {
      store.fetchTesmorAllData.mockRejectedValue(
        Object.assign(new store.TesmorReadError("refused"), { code, final: true }),
      );
      await renderPage("id=t1");
      await act(() => vi.advanceTimersByTimeAsync(30_000));
      expect(screen.getByRole("alert")).toHaveTextContent(text);
      expect(screen.queryByText(DETAIL_TEXTS.waitingForStore)).toBeNull();
      expect(store.fetchTesmorAllData).toHaveBeenCalledTimes(1);
      expect(screen.getByRole("button", { name: BACK_LABEL })).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows the loading text while the store answers, then the view", async () => {
    let answer: (data: TesmorAllData) => void = () => {};
    store.fetchTesmorAllData.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    await renderPage("id=t1");
    expect(screen.getByText(DETAIL_TEXTS.loading)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: BACK_LABEL })).toBeInTheDocument();
    await act(async () => answer(allData()));
    expect(await screen.findByRole("textbox", { name: DETAIL_TEXTS.titleLabel }, { timeout: 10_000 })).toHaveValue(
      "Weekly sync",
    );
  });
});

async function openView(data = allData()) {
  store.fetchTesmorAllData.mockResolvedValue(data);
  await renderPage("id=t1");
  return screen.findByRole("textbox", { name: DETAIL_TEXTS.titleLabel }, { timeout: 10_000 });
}

describe("TesmorDetailView", () => {
  it("shows the date and starts on the Tesmors tab; the transcript lists times and speakers", async () => {
    await openView();
    expect(screen.getByText("Dec 14, 2026")).toBeInTheDocument();
    expect(screen.getAllByRole("tab").map((tab) => tab.textContent)).toEqual(["Notes", "Tesmors", "Transcript"]);
    expect(screen.getByRole("tab", { name: "Tesmors" })).toHaveAttribute("aria-selected", "true");
    await waitFor(() => expect(document.querySelector(".ProseMirror")).toHaveTextContent("Summary"));

    await userEvent.setup().click(screen.getByRole("tab", { name: "Transcript" }));
    const rows = document.querySelectorAll("[data-transcript-row]");
    expect([...rows].map((row) => row.textContent)).toEqual(["00:59AdaHello all", "75:30Bye"]);
  });

  it("renames once, 1000 ms after the last change; an emptied title is saved empty", async () => {
    const title = await openView();
    vi.useFakeTimers();
    try {
      const { fireEvent } = await import("@testing-library/react");
      fireEvent.change(title, { target: { value: "a" } });
      fireEvent.change(title, { target: { value: "ab" } });
      fireEvent.change(title, { target: { value: "abc" } });
      expect(title).toHaveValue("abc");
      act(() => vi.advanceTimersByTime(999));
      expect(store.updateTesmorName).not.toHaveBeenCalled();
      act(() => vi.advanceTimersByTime(1));
      expect(store.updateTesmorName).toHaveBeenCalledExactlyOnceWith("t1", "abc", USER);

      fireEvent.change(title, { target: { value: "" } });
      act(() => vi.advanceTimersByTime(1000));
      expect(store.updateTesmorName).toHaveBeenLastCalledWith("t1", "", USER);
      expect(store.updateTesmorName).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it("offers the audio only with a URL; the button becomes the player", async () => {
    audio.getAudioUrl.mockResolvedValue("http://127.0.0.1:8888/v0/b/x/o/a.m4a?alt=media");
    await openView();
    expect(audio.getAudioUrl).toHaveBeenCalledWith("u1", "t1");
    const button = await screen.findByRole("button", { name: DETAIL_TEXTS.audioButton });
    await userEvent.setup().click(button);
    expect(screen.queryByRole("button", { name: DETAIL_TEXTS.audioButton })).toBeNull();
    expect(screen.getByRole("slider")).toBeInTheDocument();
  });

  it("the Notes tab starts from noteHTML once; after a tab switch it starts from the Markdown", async () => {
    await openView(allData({ userNotes: { noteMD: "from markdown", noteHTML: "<p>from html</p>" } }));
    const user = userEvent.setup();
    const notesArea = () => document.querySelector('[data-tab-panel="notes"] .ProseMirror');
    await user.click(screen.getByRole("tab", { name: "Notes" }));
    await waitFor(() => expect(notesArea()).toHaveTextContent("from html"));
    await user.click(screen.getByRole("tab", { name: "Tesmors" }));
    await user.click(screen.getByRole("tab", { name: "Notes" }));
    await waitFor(() => expect(notesArea()).toHaveTextContent("from markdown"));
  });

  it("without an audio URL shows no audio control", async () => {
    await openView();
    await act(async () => {});
    expect(screen.queryByRole("button", { name: DETAIL_TEXTS.audioButton })).toBeNull();
  });

  it("sends desktop_tesmor_viewed on opening and again when the generated notes change length", async () => {
    await openView(allData({ chatMessages: [{ id: "m", role: "user", content: "hi" }] }));
    expect(viewedCalls()).toEqual([
      [
        "desktop_tesmor_viewed",
        {
          tesmor_id: "t1",
          tesmor_title: "Weekly sync",
          tesmor_type: "audioRecording",
          tesmor_duration_seconds: 95,
          has_transcript: true,
          has_notes: true,
          has_chat: true,
        },
      ],
    ]);

    const area = await waitFor(() => document.querySelector<HTMLElement & { editor: EditorHandle }>(".ProseMirror")!);
    act(() => area.editor.commands.setContent(""));
    await waitFor(() => expect(viewedCalls()).toHaveLength(2));
    expect(viewedCalls()[1][1]).toMatchObject({ has_notes: false });

    // Switching tabs alone sends nothing.
    await userEvent.setup().click(screen.getByRole("tab", { name: "Transcript" }));
    expect(viewedCalls()).toHaveLength(2);
  });
});

interface EditorHandle {
  commands: { setContent: (content: string) => boolean; insertContent: (content: string) => boolean };
}

const editorArea = (tab: string) =>
  waitFor(() => {
    const area = document.querySelector<HTMLElement & { editor?: EditorHandle }>(
      `[data-tab-panel="${tab}"] .ProseMirror`,
    );
    expect(area?.editor).toBeDefined();
    return area!.editor!;
  });

describe("leaving the detail view", () => {
  afterEach(() => removePageApiStub());

  // Each way out, given the rendered page.
  const ways: Array<[string, (view: ReturnType<typeof render>, stub: PageApiStub) => void]> = [
    ["the title bar's back action", (_view, stub) => stub.deliver(BEFORE_NAVIGATION_EVENT)],
    ["the page being unloaded", () => window.dispatchEvent(new Event("pagehide"))],
    [
      "the window being hidden",
      () => {
        vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
        document.dispatchEvent(new Event("visibilitychange"));
      },
    ],
    ["a move to another page of the app", (view) => view.unmount()],
  ];

  it.each(ways)("through %s runs every waiting write at once", async (_way, leave) => {
    const stub = installPageApiStub();
    store.fetchTesmorAllData.mockResolvedValue(allData());
    const view = await renderPage("id=t1");
    const title = await screen.findByRole("textbox", { name: DETAIL_TEXTS.titleLabel }, { timeout: 10_000 });
    const user = userEvent.setup();
    await user.click(screen.getByRole("tab", { name: "Notes" }));
    const notes = await editorArea("notes");
    await waitFor(() => expect(stub.listenerCount(BEFORE_NAVIGATION_EVENT)).toBe(1));

    vi.useFakeTimers();
    try {
      act(() => notes.commands.insertContent("typed "));
      fireEvent.click(screen.getByRole("tab", { name: "Tesmors" }));
      await act(() => vi.advanceTimersByTimeAsync(0));
      const generated = document.querySelector<HTMLElement & { editor?: EditorHandle }>(
        '[data-tab-panel="tesmors"] .ProseMirror',
      )!.editor!;
      act(() => generated.commands.insertContent("edited "));
      fireEvent.change(title, { target: { value: "Renamed" } });
      act(() => vi.advanceTimersByTime(200));
      expect(store.saveUserNotes).not.toHaveBeenCalled();

      act(() => leave(view, stub));
      expect(store.saveUserNotes).toHaveBeenCalledExactlyOnceWith("t1", expect.stringContaining("typed"));
      expect(store.saveNoteText).toHaveBeenCalledExactlyOnceWith("t1", expect.stringContaining("edited"));
      expect(store.updateTesmorName).toHaveBeenCalledExactlyOnceWith("t1", "Renamed", USER);

      // Written once: nothing more when the delay would have run out.
      act(() => vi.advanceTimersByTime(2000));
      expect(store.saveUserNotes).toHaveBeenCalledTimes(1);
      expect(store.saveNoteText).toHaveBeenCalledTimes(1);
      expect(store.updateTesmorName).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});
