import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installPageApiStub, type PageApiStub } from "@/shared/appshell/testing/pageApiStub";
import { BackButtonProvider, useBackButton } from "@/shared/components/titlebar/BackButtonContext";
import { BEFORE_NAVIGATION_EVENT } from "@/shared/components/titlebar/useBackNavigation";
import { PROCESSING_ROUTE } from "@/shared/config/routes";
import { TIMER_UPDATE_EVENT } from "@/shared/hooks/useTimer";
import { browserLocation } from "@/shared/lib/location";
import { RecordingProvider } from "@/shared/providers/RecordingProvider";
import { trackEvent } from "@/shared/services/analytics";
import { createRecordingTesmor, markTesmorRecorded } from "@/shared/services/tesmorStore";
import { RECORDING_DATA_KEY, RECORDING_IN_PROGRESS_KEY, UPCOMING_MEETING_TITLE_KEY } from "@/shared/storage/keys";
import { clearStoredMeetings, storedMeeting } from "@/shared/storage/testing/storedMeetings";
import { recordingFileName } from "./_lib/recordingPaths";
import {
  COLLAPSE_LABEL,
  FINISH_LABEL,
  MIC_FAILED_TEXT,
  NOT_KEPT_TEXT,
  START_FAILED_TEXT,
  STOP_FAILED_TEXT,
  SYSTEM_FAILED_TEXT,
  TITLE_PLACEHOLDER,
  defaultMeetingTitle,
} from "./_lib/recordingText";
import RecordingPage from "./page";

vi.mock("@/shared/services/analytics", async (importOriginal) => ({
  ...(await importOriginal<typeof import("@/shared/services/analytics")>()),
  trackEvent: vi.fn(),
}));
const auth = vi.hoisted(() => ({ user: { uid: "u1" } as { uid: string } | null }));
vi.mock("@/shared/providers/AuthProvider", () => ({ useAuth: () => ({ user: auth.user }) }));
vi.mock("@/shared/services/tesmorStore", () => ({
  createRecordingTesmor: vi.fn(),
  markTesmorRecorded: vi.fn(),
}));

const DATA_DIR = "/home/u/.local/share/tesmors";
const START = new Date("2025-01-31T14:05:09.123Z");

/** The host as the page sees it: a timer, two recorders and the window commands. */
function fakeHost(overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const timer = { running: false, startedAt: 0, title: "" };
  const snapshot = () => ({
    is_recording: timer.running,
    elapsed_seconds: timer.running ? Math.floor((Date.now() - timer.startedAt) / 1000) : 0,
    title: timer.title,
  });
  const stub = installPageApiStub({
    commands: {
      start_timer: ({ title }) => {
        if (!timer.running) Object.assign(timer, { running: true, startedAt: Date.now(), title });
        return snapshot();
      },
      stop_timer: () => {
        timer.running = false;
        return snapshot();
      },
      get_timer_state: snapshot,
      update_recording_title: ({ title }) => {
        timer.title = title as string;
        return null;
      },
      start_recording: () => null,
      start_system_recording: () => null,
      stop_recording: () => null,
      stop_system_recording: () => null,
      create_mini_window: () => null,
      "plugin:path|resolve_directory": () => DATA_DIR,
      "plugin:path|join": ({ paths }) => (paths as string[]).join("/"),
      ...overrides,
    },
  });
  return { stub, timer };
}

const calls = (stub: PageApiStub, command: string) =>
  stub.invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args);

function BackButtonProbe() {
  const { showBackButton, showBackButtonWithAlertDialog } = useBackButton();
  return <output data-testid="back">{`${showBackButton} ${showBackButtonWithAlertDialog}`}</output>;
}

function renderPage() {
  return render(
    <RecordingProvider>
      <BackButtonProvider>
        <BackButtonProbe />
        <RecordingPage />
      </BackButtonProvider>
    </RecordingProvider>,
  );
}

/** A document write held until released; its id is handed over when the reference is made. */
function holdDocumentWrite() {
  let release!: () => void;
  vi.mocked(createRecordingTesmor).mockImplementation((_user, onReference) => {
    onReference?.("tesmor-1");
    return new Promise((resolve) => (release = () => resolve("tesmor-1")));
  });
  return { release: () => act(async () => release()) };
}

const storedRecord = () => storedMeeting()!;
// The processing page, of the meeting's kept record (or of the earlier form's).
const toProcessing = expect.stringMatching(new RegExp(`^${PROCESSING_ROUTE}(\\?id=.+)?$`));

async function waitForStarted(stub: PageApiStub) {
  await waitFor(() => expect(calls(stub, "start_system_recording")).toHaveLength(1));
}

let replace: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(START);
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  replace = vi.spyOn(browserLocation, "replace").mockImplementation(() => {});
  vi.mocked(trackEvent).mockReset();
  vi.mocked(createRecordingTesmor)
    .mockReset()
    .mockImplementation(async (_user, onReference) => {
      onReference?.("tesmor-1");
      return "tesmor-1";
    });
  vi.mocked(markTesmorRecorded).mockReset().mockResolvedValue();
  auth.user = { uid: "u1" };
});

afterEach(() => vi.useRealTimers());

describe("recording paths and titles", () => {
  it("names files by prefix and the UTC time with ':' and the first '.' replaced", () => {
    expect(recordingFileName("mic-recording", START)).toBe("mic-recording-2025-01-31T14-05-09-123Z.wav");
    expect(recordingFileName("sys-recording", new Date("2025-12-03T04:05:06.007Z"))).toBe(
      "sys-recording-2025-12-03T04-05-06-007Z.wav",
    );
  });

  it.each([
    [new Date(2025, 0, 31, 9), "January 31 Meeting"],
    [new Date(2026, 11, 1, 23, 59), "December 1 Meeting"],
  ])("the date title of %s is %s", (date, title) => {
    expect(defaultMeetingTitle(date)).toBe(title);
  });
});

describe("RecordingPage start", () => {
  it("starts the timer with the date title, writes the document, then starts both recordings", async () => {
    const { stub } = fakeHost();
    renderPage();
    await waitForStarted(stub);

    expect(calls(stub, "start_timer")).toEqual([{ title: defaultMeetingTitle(START) }]);
    expect(createRecordingTesmor).toHaveBeenCalledWith({ uid: "u1" }, expect.any(Function));
    expect(calls(stub, "start_recording")).toEqual([
      { path: `${DATA_DIR}/mic-recording-2025-01-31T14-05-09-123Z.wav` },
    ]);
    expect(calls(stub, "start_system_recording")).toEqual([
      { path: `${DATA_DIR}/sys-recording-2025-01-31T14-05-09-123Z.wav` },
    ]);
    expect(localStorage.getItem(RECORDING_IN_PROGRESS_KEY)).toBe("true");
    // The title bar asks before leaving and keeps its back button hidden.
    expect(screen.getByTestId("back")).toHaveTextContent("false true");
    await waitFor(() => expect(screen.getByPlaceholderText(TITLE_PLACEHOLDER)).toHaveValue("January 31 Meeting"));
  });

  it("starts both recordings without waiting for the document, both starts together", async () => {
    // Never kept in this test: the recorders must not care.
    vi.mocked(createRecordingTesmor).mockImplementation((_user, onReference) => {
      onReference?.("tesmor-1");
      return new Promise(() => {});
    });
    let releaseMic!: () => void;
    const { stub } = fakeHost({ start_recording: () => new Promise((resolve) => (releaseMic = () => resolve(null))) });
    renderPage();
    // The system start does not wait for the microphone's answer.
    await waitForStarted(stub);
    expect(calls(stub, "start_recording")).toHaveLength(1);
    await act(async () => releaseMic());
    // The meeting's record holds the id from the moment the reference was made.
    await waitFor(() => expect(storedRecord()).toMatchObject({ tesmorId: "tesmor-1", inProgress: true }));
  });

  it("keeps the meeting's record, with both paths and the id, before the starts answer", async () => {
    let releaseStarts!: () => void;
    const started = new Promise((resolve) => (releaseStarts = () => resolve(null)));
    const { stub } = fakeHost({ start_recording: () => started, start_system_recording: () => started });
    renderPage();
    await waitForStarted(stub);
    // The window may close now: the next start finds this.
    expect(storedRecord()).toEqual({
      title: "January 31 Meeting",
      notes: "",
      micFilePath: `${DATA_DIR}/mic-recording-2025-01-31T14-05-09-123Z.wav`,
      sysFilePath: `${DATA_DIR}/sys-recording-2025-01-31T14-05-09-123Z.wav`,
      recordingDate: "January 31, 2025",
      recordingDuration: "00:00",
      tesmorId: "tesmor-1",
      inProgress: true,
    });
    await act(async () => releaseStarts());
    await waitFor(() => expect(storedRecord()).toMatchObject({ tesmorId: "tesmor-1", inProgress: true }));
  });

  it("uses a stored event title once; the next recording gets the date title", async () => {
    localStorage.setItem(UPCOMING_MEETING_TITLE_KEY, "Design review");
    const { stub, timer } = fakeHost();
    const first = renderPage();
    await waitForStarted(stub);
    expect(calls(stub, "start_timer")).toEqual([{ title: "Design review" }]);
    expect(localStorage.getItem(UPCOMING_MEETING_TITLE_KEY)).toBeNull();

    first.unmount();
    timer.running = false;
    // The first meeting was processed.
    clearStoredMeetings();
    stub.invoke.mockClear();
    renderPage();
    await waitForStarted(stub);
    expect(calls(stub, "start_timer")).toEqual([{ title: "January 31 Meeting" }]);
  });

  it("a page opened while the host timer runs still starts new recordings, once", async () => {
    const { stub, timer } = fakeHost();
    Object.assign(timer, { running: true, startedAt: Date.now() - 30_000, title: "Earlier" });
    renderPage();
    await waitForStarted(stub);
    await waitFor(() => expect(screen.getByPlaceholderText(TITLE_PLACEHOLDER)).toHaveValue("Earlier"));
    expect(calls(stub, "start_recording")).toHaveLength(1);
    expect(createRecordingTesmor).toHaveBeenCalledTimes(1);
  });

  it("signed out: fails with no user, writes nothing, starts no recorder, and Finish still opens processing", async () => {
    auth.user = null;
    const { stub } = fakeHost();
    renderPage();

    expect(await screen.findByRole("alert")).toHaveTextContent(START_FAILED_TEXT);
    expect(trackEvent).toHaveBeenCalledWith("desktop_recording_error", {
      error_type: "start_recording_failed",
      error_message: "No user is signed in",
    });
    expect(createRecordingTesmor).not.toHaveBeenCalled();
    expect(calls(stub, "start_recording")).toHaveLength(0);
    expect(calls(stub, "start_system_recording")).toHaveLength(0);
    expect(localStorage.getItem(RECORDING_IN_PROGRESS_KEY)).toBe("false");
    // Nothing is recorded, so no time runs.
    await waitFor(() => expect(calls(stub, "stop_timer")).toHaveLength(1));

    await userEvent.setup().click(screen.getByRole("button", { name: FINISH_LABEL }));
    await waitFor(() => expect(replace).toHaveBeenCalledWith(toProcessing));
    expect(storedMeeting()!).toMatchObject({
      micFilePath: null,
      sysFilePath: null,
      tesmorId: null,
    });
    expect(markTesmorRecorded).not.toHaveBeenCalled();
  });

  it.each([
    ["start_recording", "sysFilePath", "micFilePath", MIC_FAILED_TEXT],
    ["start_system_recording", "micFilePath", "sysFilePath", SYSTEM_FAILED_TEXT],
  ])(
    "%s failing keeps the track that started, says so, and Finish hands it over",
    async (failing, kept, lost, text) => {
      const { stub } = fakeHost({ [failing]: () => Promise.reject("Failed to create WAV writer") });
      renderPage();
      expect(await screen.findByRole("alert")).toHaveTextContent(text);
      expect(trackEvent).toHaveBeenCalledWith("desktop_recording_error", {
        error_type: "start_recording_failed",
        error_message: "Unknown error",
      });
      // The meeting goes on: the recorder that started runs, the timer too.
      expect(calls(stub, "stop_recording")).toHaveLength(0);
      expect(calls(stub, "stop_timer")).toHaveLength(0);
      expect(localStorage.getItem(RECORDING_IN_PROGRESS_KEY)).toBe("true");
      await waitFor(() =>
        expect(storedRecord()).toMatchObject({ [lost]: null, tesmorId: "tesmor-1", inProgress: true }),
      );
      expect(storedRecord()[kept]).toMatch(/-recording-2025-01-31T14-05-09-123Z\.wav$/);

      await userEvent.setup().click(screen.getByRole("button", { name: FINISH_LABEL }));
      await waitFor(() => expect(replace).toHaveBeenCalledWith(toProcessing));
      expect(storedRecord()).toMatchObject({ [lost]: null, tesmorId: "tesmor-1" });
      expect(storedRecord()[kept]).toMatch(/-recording-/);
      expect(markTesmorRecorded).toHaveBeenCalledWith("tesmor-1", 0, { uid: "u1" });
    },
  );

  it("both start commands failing: nothing is recorded, the time stops, and Finish stores null paths and id", async () => {
    const { stub, timer } = fakeHost({
      start_recording: () => Promise.reject("Failed to create WAV writer"),
      start_system_recording: () => Promise.reject("No output device"),
    });
    renderPage();
    expect(await screen.findByRole("alert")).toHaveTextContent(START_FAILED_TEXT);
    expect(trackEvent).toHaveBeenCalledWith("desktop_recording_error", {
      error_type: "start_recording_failed",
      error_message: "Unknown error",
    });
    await waitFor(() => expect(calls(stub, "stop_timer")).toHaveLength(1));
    expect(timer.running).toBe(false);
    expect(screen.getByTestId("recording-time")).toHaveTextContent("00:00");
    expect(localStorage.getItem(RECORDING_IN_PROGRESS_KEY)).toBe("false");
    expect(storedMeeting()).toBeNull();

    await userEvent.setup().click(screen.getByRole("button", { name: FINISH_LABEL }));
    await waitFor(() => expect(replace).toHaveBeenCalled());
    expect(storedRecord()).toMatchObject({ micFilePath: null, sysFilePath: null, tesmorId: null });
  });

  it("a document that cannot be kept on this machine is said on screen; the recording goes on", async () => {
    vi.mocked(createRecordingTesmor).mockImplementation(async (_user, onReference) => {
      onReference?.("tesmor-1");
      throw new Error("QuotaExceededError");
    });
    const { stub } = fakeHost();
    renderPage();
    expect(await screen.findByRole("alert")).toHaveTextContent(NOT_KEPT_TEXT);
    expect(calls(stub, "start_system_recording")).toHaveLength(1);
    expect(calls(stub, "stop_recording")).toHaveLength(0);
    await userEvent.setup().click(screen.getByRole("button", { name: FINISH_LABEL }));
    await waitFor(() => expect(replace).toHaveBeenCalledWith(toProcessing));
    expect(storedRecord().micFilePath).toContain("mic-recording-");
    expect(markTesmorRecorded).not.toHaveBeenCalled();
  });
});

describe("RecordingPage with an earlier meeting not yet processed", () => {
  const earlier = {
    title: "Standup",
    notes: "",
    micFilePath: `${DATA_DIR}/mic-recording-2025-01-30T09-00-00-000Z.wav`,
    sysFilePath: null,
    recordingDate: "January 30, 2025",
    recordingDuration: "12:00",
    tesmorId: "tesmor-0",
    owner: "u1",
  };

  it.each([
    ["cut short (never finished)", { ...earlier, inProgress: true }],
    ["finished", { ...earlier, sysFilePath: `${DATA_DIR}/sys-recording-2025-01-30T09-00-00-000Z.wav` }],
  ])("a %s meeting is processed first: no second meeting starts over its record", async (_kind, record) => {
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(record));
    const { stub, timer } = fakeHost();
    // Its recorders may still run, as after a reload during it.
    Object.assign(timer, { running: true, startedAt: Date.now() - 60_000, title: "Standup" });
    renderPage();
    await waitFor(() => expect(replace).toHaveBeenCalledWith(toProcessing));
    expect(calls(stub, "stop_recording")).toHaveLength(1);
    expect(calls(stub, "stop_system_recording")).toHaveLength(1);
    expect(calls(stub, "stop_timer")).toHaveLength(1);
    expect(calls(stub, "start_timer")).toHaveLength(0);
    expect(calls(stub, "start_recording")).toHaveLength(0);
    expect(createRecordingTesmor).not.toHaveBeenCalled();
    expect(storedMeeting(true)).toEqual(record);
  });

  it("Finish and Collapse are off while it is handed over: its record stays as it was", async () => {
    const record = { ...earlier, inProgress: true };
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(record));
    let releaseStop!: () => void;
    const stopped = new Promise((resolve) => (releaseStop = () => resolve(null)));
    const { stub, timer } = fakeHost({ stop_recording: () => stopped });
    Object.assign(timer, { running: true, startedAt: Date.now() - 60_000, title: "Standup" });
    renderPage();
    await waitFor(() => expect(calls(stub, "stop_recording")).toHaveLength(1));
    const finish = screen.getByRole<HTMLButtonElement>("button", { name: FINISH_LABEL });
    const collapse = screen.getByRole<HTMLButtonElement>("button", { name: COLLAPSE_LABEL });
    expect(finish).toBeDisabled();
    expect(collapse).toBeDisabled();
    // A click that reaches the handlers anyway (before the page redrew) does nothing either.
    await act(async () => {
      finish.disabled = false;
      collapse.disabled = false;
      finish.click();
      collapse.click();
    });
    expect(storedMeeting(true)).toEqual(record);
    expect(calls(stub, "create_mini_window")).toHaveLength(0);

    await act(async () => releaseStop());
    await waitFor(() => expect(replace).toHaveBeenCalledWith(toProcessing));
    expect(replace).toHaveBeenCalledTimes(1);
    expect(storedMeeting(true)).toEqual(record);
    expect(calls(stub, "stop_recording")).toHaveLength(1);
  });

  it.each([
    ["no track", JSON.stringify({ ...earlier, micFilePath: null })],
    ["no record", "not json"],
  ])("a stored record with %s has nothing to lose: the new meeting starts", async (_kind, stored) => {
    localStorage.setItem(RECORDING_DATA_KEY, stored);
    const { stub } = fakeHost();
    renderPage();
    await waitForStarted(stub);
    await waitFor(() => expect(storedRecord()).toMatchObject({ title: "January 31 Meeting", inProgress: true }));
    expect(replace).not.toHaveBeenCalled();
  });
});

describe("RecordingPage while recording", () => {
  it("relays the timer view to every window", async () => {
    const { stub } = fakeHost();
    renderPage();
    await waitForStarted(stub);
    await waitFor(() =>
      expect(stub.emitted).toContainEqual([
        "*",
        TIMER_UPDATE_EVENT,
        { title: "January 31 Meeting", formattedTime: "00:00", isRecording: true },
      ]),
    );
  });

  it("renames the host timer once per change and keeps every typed character", async () => {
    const renames: Array<() => void> = [];
    const { stub, timer } = fakeHost({
      // Held until released, as on a busy host.
      update_recording_title: ({ title }) =>
        new Promise((resolve) =>
          renames.push(() => {
            timer.title = title as string;
            resolve(null);
          }),
        ),
    });
    renderPage();
    await waitForStarted(stub);
    const input = screen.getByPlaceholderText(TITLE_PLACEHOLDER);
    await waitFor(() => expect(input).toHaveValue("January 31 Meeting"));

    const user = userEvent.setup();
    await user.clear(input);
    await user.type(input, "Q3");
    expect(input).toHaveValue("Q3");
    expect(calls(stub, "update_recording_title")).toEqual([{ title: "" }, { title: "Q" }, { title: "Q3" }]);

    await act(async () => renames.forEach((release) => release()));
    await waitFor(() => expect(input).toHaveValue("Q3"));
    expect(timer.title).toBe("Q3");
  });

  it("keeps the stored record current from the start of the recordings: title as typed, notes, time", async () => {
    const { stub, timer } = fakeHost();
    renderPage();
    await waitFor(() => expect(storedRecord()).not.toBeNull());
    expect(calls(stub, "start_system_recording")).toHaveLength(1);
    expect(storedRecord()).toEqual({
      title: "January 31 Meeting",
      notes: "",
      micFilePath: `${DATA_DIR}/mic-recording-2025-01-31T14-05-09-123Z.wav`,
      sysFilePath: `${DATA_DIR}/sys-recording-2025-01-31T14-05-09-123Z.wav`,
      recordingDate: "January 31, 2025",
      recordingDuration: "00:00",
      tesmorId: "tesmor-1",
      inProgress: true,
    });

    const user = userEvent.setup();
    const input = screen.getByPlaceholderText(TITLE_PLACEHOLDER);
    await user.clear(input);
    await user.type(input, "Budget");
    await user.click(document.querySelector(".ProseMirror")!);
    await user.keyboard("Agreed");
    timer.startedAt = Date.now() - 65_000;
    await waitFor(() => expect(storedRecord().recordingDuration).toBe("01:05"), { timeout: 3000 });
    expect(storedRecord()).toMatchObject({ title: "Budget", notes: "Agreed", inProgress: true });
  });

  it("once the host timer has stopped, a record removed by someone else is not stored again", async () => {
    const { stub, timer } = fakeHost();
    renderPage();
    timer.startedAt = Date.now() - 5_000;
    await waitFor(() => expect(storedRecord()).toMatchObject({ recordingDuration: "00:05" }), { timeout: 3000 });
    timer.running = false;
    clearStoredMeetings();
    await waitFor(() => expect(screen.getByTestId("recording-time")).toHaveTextContent("00:00"));
    // The timer view has seen the stop (one poll a second).
    await waitFor(() => expect(calls(stub, "get_timer_state").length).toBeGreaterThan(2), { timeout: 3000 });
    await new Promise((resolve) => setTimeout(resolve, 1200));
    expect(storedMeeting()).toBeNull();
  });

  it("shows a meeting over an hour with the minutes unwrapped", async () => {
    const { stub, timer } = fakeHost();
    renderPage();
    await waitForStarted(stub);
    timer.startedAt = Date.now() - 3725_000;
    expect(await screen.findByText("62:05", {}, { timeout: 3000 })).toBeInTheDocument();
  });

  it("Collapse reports the minimise and asks for the mini window", async () => {
    const { stub } = fakeHost();
    renderPage();
    await waitForStarted(stub);
    await userEvent.setup().click(screen.getByRole("button", { name: COLLAPSE_LABEL }));
    expect(calls(stub, "create_mini_window")).toEqual([{}]);
    expect(trackEvent).toHaveBeenCalledWith("desktop_recording_minimized", {
      tesmor_id: "tesmor-1",
      tesmor_title: "January 31 Meeting",
      recording_duration: "00:00",
    });
  });

  it("Collapse is off from the moment Finish is pressed", async () => {
    let releaseStop!: () => void;
    const { stub } = fakeHost({ stop_recording: () => new Promise((resolve) => (releaseStop = () => resolve(null))) });
    renderPage();
    await waitForStarted(stub);
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: FINISH_LABEL }));
    const collapse = screen.getByRole("button", { name: COLLAPSE_LABEL });
    expect(collapse).toBeDisabled();
    await user.click(collapse);
    releaseStop();
    await waitFor(() => expect(replace).toHaveBeenCalledWith(toProcessing));
    expect(calls(stub, "create_mini_window")).toHaveLength(0);
  });
});

describe("RecordingPage Finish", () => {
  it("stops once, marks the document with whole seconds, stores the record in order, then opens processing", async () => {
    let releaseStop!: () => void;
    const { stub } = fakeHost({
      stop_recording: () => new Promise((resolve) => (releaseStop = () => resolve(null))),
    });
    const page = renderPage();
    await waitForStarted(stub);
    const user = userEvent.setup();
    await waitFor(() => expect(document.querySelector(".ProseMirror")).not.toBeNull());
    await user.click(document.querySelector(".ProseMirror")!);
    await user.keyboard("Decisions");

    vi.setSystemTime(START.getTime() + 125_400);
    await waitFor(() => expect(screen.getByTestId("recording-time")).toHaveTextContent("02:05"), { timeout: 3000 });
    await user.click(screen.getByRole("button", { name: FINISH_LABEL }));

    // Until both stops have answered the tracks are still being closed: the record says the
    // meeting is still being recorded, so nothing merges them yet.
    await waitFor(() => expect(calls(stub, "stop_system_recording")).toHaveLength(1));
    expect(storedMeeting()).toMatchObject({ notes: "Decisions", recordingDuration: "02:05", inProgress: true });
    // The processing page opens only once the files are closed and the document is marked.
    expect(replace).not.toHaveBeenCalled();

    vi.setSystemTime(START.getTime() + 127_900);
    releaseStop();
    await waitFor(() => expect(replace).toHaveBeenCalledWith(toProcessing));
    const stored = storedMeeting()!;
    expect(Object.keys(stored)).toEqual([
      "title",
      "notes",
      "micFilePath",
      "sysFilePath",
      "recordingDate",
      "recordingDuration",
      "tesmorId",
    ]);
    expect(stored).toEqual({
      title: "January 31 Meeting",
      notes: "Decisions",
      micFilePath: `${DATA_DIR}/mic-recording-2025-01-31T14-05-09-123Z.wav`,
      sysFilePath: `${DATA_DIR}/sys-recording-2025-01-31T14-05-09-123Z.wav`,
      recordingDate: "January 31, 2025",
      recordingDuration: "02:05",
      tesmorId: "tesmor-1",
    });
    expect(trackEvent).toHaveBeenCalledWith("desktop_recording_ended", {
      tesmor_id: "tesmor-1",
      tesmor_title: "January 31 Meeting",
      tesmor_duration_seconds: 125,
      has_notes: true,
    });
    expect(calls(stub, "stop_timer")).toHaveLength(1);
    expect(calls(stub, "stop_system_recording")).toHaveLength(1);
    expect(markTesmorRecorded).toHaveBeenCalledWith("tesmor-1", 127, { uid: "u1" });
    expect(localStorage.getItem(RECORDING_IN_PROGRESS_KEY)).toBe("false");

    // Neither the timer view reporting the stop nor leaving the page stops again.
    await new Promise((resolve) => setTimeout(resolve, 1200));
    act(() => stub.deliver(BEFORE_NAVIGATION_EVENT));
    page.unmount();
    expect(calls(stub, "stop_recording")).toHaveLength(1);
    expect(calls(stub, "stop_system_recording")).toHaveLength(1);
    expect(calls(stub, "start_recording")).toHaveLength(1);
  });

  it("stores the title the input shows while its renames are still on their way", async () => {
    const { stub } = fakeHost({ update_recording_title: () => new Promise(() => {}) });
    renderPage();
    await waitForStarted(stub);
    const input = screen.getByPlaceholderText(TITLE_PLACEHOLDER);
    await waitFor(() => expect(input).toHaveValue("January 31 Meeting"));
    const user = userEvent.setup();
    await user.clear(input);
    await user.type(input, "Roadmap");
    await user.click(screen.getByRole("button", { name: FINISH_LABEL }));
    await waitFor(() => expect(replace).toHaveBeenCalledWith(toProcessing));
    expect(storedRecord()).toMatchObject({ title: "Roadmap" });
    expect(trackEvent).toHaveBeenCalledWith(
      "desktop_recording_ended",
      expect.objectContaining({ tesmor_title: "Roadmap" }),
    );
  });

  it("Finish while the meeting is still starting waits for the starts and keeps paths, id and document", async () => {
    let releaseStarts!: () => void;
    const started = new Promise((resolve) => (releaseStarts = () => resolve(null)));
    const { stub } = fakeHost({ start_system_recording: () => started });
    renderPage();
    await waitForStarted(stub);
    await userEvent.setup().click(screen.getByRole("button", { name: FINISH_LABEL }));
    expect(screen.getByRole("button", { name: FINISH_LABEL })).toBeDisabled();
    expect(calls(stub, "stop_recording")).toHaveLength(0);

    await act(async () => releaseStarts());
    await waitFor(() => expect(replace).toHaveBeenCalledWith(toProcessing));
    expect(storedRecord()).toMatchObject({
      micFilePath: `${DATA_DIR}/mic-recording-2025-01-31T14-05-09-123Z.wav`,
      sysFilePath: `${DATA_DIR}/sys-recording-2025-01-31T14-05-09-123Z.wav`,
      tesmorId: "tesmor-1",
    });
    expect(storedRecord().inProgress).toBeUndefined();
    expect(calls(stub, "stop_recording")).toHaveLength(1);
    expect(calls(stub, "stop_system_recording")).toHaveLength(1);
    expect(markTesmorRecorded).toHaveBeenCalledWith("tesmor-1", 0, { uid: "u1" });
  });

  it("the length is marked only once the document is kept, so it goes out after it", async () => {
    const write = holdDocumentWrite();
    const { stub } = fakeHost();
    renderPage();
    await waitForStarted(stub);
    await userEvent.setup().click(screen.getByRole("button", { name: FINISH_LABEL }));
    await waitFor(() => expect(calls(stub, "stop_system_recording")).toHaveLength(1));
    expect(markTesmorRecorded).not.toHaveBeenCalled();
    expect(replace).not.toHaveBeenCalled();

    await write.release();
    await waitFor(() => expect(replace).toHaveBeenCalledWith(toProcessing));
    expect(markTesmorRecorded).toHaveBeenCalledWith("tesmor-1", 0, { uid: "u1" });
  });

  it("with no notes stores an empty text and reports none", async () => {
    const { stub } = fakeHost();
    renderPage();
    await waitForStarted(stub);
    await userEvent.setup().click(screen.getByRole("button", { name: FINISH_LABEL }));
    await waitFor(() => expect(replace).toHaveBeenCalled());
    expect(storedMeeting()!.notes).toBe("");
    expect(trackEvent).toHaveBeenCalledWith("desktop_recording_ended", expect.objectContaining({ has_notes: false }));
  });

  it("a failing stop is reported and Finish goes on with the paths taken at the click", async () => {
    const { stub } = fakeHost({ stop_system_recording: () => Promise.reject("device gone") });
    renderPage();
    await waitForStarted(stub);
    await userEvent.setup().click(screen.getByRole("button", { name: FINISH_LABEL }));
    await waitFor(() => expect(replace).toHaveBeenCalledWith(toProcessing));
    expect(trackEvent).toHaveBeenCalledWith("desktop_recording_error", {
      error_type: "stop_recording_failed",
      tesmor_id: "tesmor-1",
      error_message: "Unknown error",
    });
    expect(screen.getByRole("alert")).toHaveTextContent(STOP_FAILED_TEXT);
    expect(markTesmorRecorded).not.toHaveBeenCalled();
    expect(storedMeeting()!.micFilePath).toContain("mic-recording-");
  });
});

describe("RecordingPage leaving", () => {
  it("before-navigation stops the recordings and the timer once; unmounting afterwards does not stop again", async () => {
    const { stub } = fakeHost();
    const page = renderPage();
    await waitForStarted(stub);
    await waitFor(() => expect(screen.getByPlaceholderText(TITLE_PLACEHOLDER)).toHaveValue("January 31 Meeting"));

    act(() => stub.deliver(BEFORE_NAVIGATION_EVENT));
    await waitFor(() => expect(markTesmorRecorded).toHaveBeenCalledTimes(1));
    expect(calls(stub, "stop_timer")).toHaveLength(1);
    act(() => stub.deliver(BEFORE_NAVIGATION_EVENT));
    page.unmount();
    expect(calls(stub, "stop_recording")).toHaveLength(1);
    expect(calls(stub, "stop_system_recording")).toHaveLength(1);
    expect(calls(stub, "stop_timer")).toHaveLength(1);
  });

  it("unmounting while recording stops once and removes the format menu's pop-ups", async () => {
    const { stub } = fakeHost();
    const page = renderPage();
    await waitForStarted(stub);
    await waitFor(() => expect(screen.getByPlaceholderText(TITLE_PLACEHOLDER)).toHaveValue("January 31 Meeting"));
    const leftover = document.body.appendChild(document.createElement("div"));
    leftover.setAttribute("data-format-menu-root", "true");

    page.unmount();
    await waitFor(() => expect(calls(stub, "stop_system_recording")).toHaveLength(1));
    expect(calls(stub, "stop_recording")).toHaveLength(1);
    expect(calls(stub, "stop_timer")).toHaveLength(1);
    expect(leftover.isConnected).toBe(false);
  });

  it("leaving while the starts are under way stops what they started", async () => {
    let releaseStarts!: () => void;
    const started = new Promise((resolve) => (releaseStarts = () => resolve(null)));
    const { stub } = fakeHost({ start_system_recording: () => started });
    const page = renderPage();
    await waitForStarted(stub);
    await waitFor(() => expect(screen.getByPlaceholderText(TITLE_PLACEHOLDER)).toHaveValue("January 31 Meeting"));
    page.unmount();
    await waitFor(() => expect(calls(stub, "stop_system_recording")).toHaveLength(1));

    await act(async () => releaseStarts());
    // The last word to each recorder is a stop.
    await waitFor(() => expect(calls(stub, "stop_system_recording")).toHaveLength(2));
    expect(calls(stub, "stop_recording")).toHaveLength(2);
    const names = stub.invoke.mock.calls.map(([name]) => name);
    expect(names.lastIndexOf("stop_system_recording")).toBeGreaterThan(names.lastIndexOf("start_system_recording"));
    await waitFor(() => expect(markTesmorRecorded).toHaveBeenCalledWith("tesmor-1", 0, { uid: "u1" }));
  });
});
