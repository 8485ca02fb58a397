import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installPageApiStub, type CommandHandler } from "@/shared/appshell/testing/pageApiStub";
import { BackButtonProvider, useBackButton } from "@/shared/components/titlebar/BackButtonContext";
import { PROCESSING_ROUTE } from "@/shared/config/routes";
import { browserLocation } from "@/shared/lib/location";
import { AnalyticsEvent, trackEvent } from "@/shared/services/analytics";
import { createUploadTesmor, deleteTesmorDocuments } from "@/shared/services/tesmorStore";
import { storedMeeting } from "@/shared/storage/testing/storedMeetings";
import { TEXTS, describeFile, fileNameOf, mediaTypeOf } from "./_lib/fileUpload";
import FileUploadPage from "./page";

vi.mock("@/shared/services/analytics", async (importOriginal) => ({
  ...(await importOriginal<typeof import("@/shared/services/analytics")>()),
  trackEvent: vi.fn(),
}));
const auth = vi.hoisted(() => ({ user: { uid: "u1" } as { uid: string } | null }));
vi.mock("@/shared/providers/AuthProvider", () => ({ useAuth: () => ({ user: auth.user }) }));
vi.mock("@/shared/services/tesmorStore", () => ({ createUploadTesmor: vi.fn(), deleteTesmorDocuments: vi.fn() }));

const NOW = new Date(2025, 0, 31, 9, 30);
const PATH = "/home/u/Music/Board Meeting.M4A";

function fakeDialog(answer: CommandHandler) {
  return installPageApiStub({ commands: { "plugin:dialog|open": answer } });
}

function BackButtonProbe() {
  const { showBackButton, showBackButtonWithAlertDialog } = useBackButton();
  return <output data-testid="back">{`${showBackButton} ${showBackButtonWithAlertDialog}`}</output>;
}

function renderPage() {
  return render(
    <BackButtonProvider>
      <BackButtonProbe />
      <FileUploadPage />
    </BackButtonProvider>,
  );
}

const uploadButton = () => screen.getByRole("button", { name: TEXTS.upload });

let replace: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  replace = vi.spyOn(browserLocation, "replace").mockImplementation(() => {});
  vi.mocked(trackEvent).mockReset();
  vi.mocked(createUploadTesmor).mockReset().mockResolvedValue("t9");
  vi.mocked(deleteTesmorDocuments).mockReset().mockResolvedValue();
  localStorage.clear();
  auth.user = { uid: "u1" };
});

afterEach(() => vi.useRealTimers());

describe("the chosen file", () => {
  it.each([
    ["a.wav", "audio/wav"],
    ["a.m4a", "audio/x-m4a"],
    ["a.M4A", "audio/x-m4a"],
    ["a.flac", "audio/flac"],
    ["a.aac", "audio/aac"],
    ["a.mp3", "audio/mpeg"],
    ["a.ogg", "audio/mpeg"],
    ["no-extension", "audio/mpeg"],
    ["archive.tar.WAV", "audio/wav"],
  ])("%s is %s", (name, type) => {
    expect(mediaTypeOf(name)).toBe(type);
  });

  it.each([
    ["/home/u/talk.wav", "talk.wav"],
    ["C:\\Users\\u\\talk.wav", "talk.wav"],
    ["/home/u/", "audio-file"],
    ["", "audio-file"],
    ["talk.wav", "talk.wav"],
  ])("%s is named %s", (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });

  it("is described with the fixed size and the time of the choice", () => {
    expect(describeFile(PATH, 42)).toEqual({
      name: "Board Meeting.M4A",
      path: PATH,
      type: "audio/x-m4a",
      size: 1024,
      lastModified: 42,
    });
  });
});

describe("FileUploadPage", () => {
  it("picks a file through the dialog, then writes the document, stores UploadData and opens processing", async () => {
    const stub = fakeDialog(() => PATH);
    renderPage();
    expect(screen.getByTestId("back")).toHaveTextContent("false true");
    expect(screen.getByText("January 31, 2025")).toBeInTheDocument();
    expect(screen.getByTestId("chosen-file")).toHaveTextContent(TEXTS.noFile);
    expect(uploadButton()).toBeDisabled();

    await userEvent.click(screen.getByRole("button", { name: TEXTS.select }));
    expect(stub.invoke).toHaveBeenCalledWith("plugin:dialog|open", {
      options: { multiple: false, filters: [{ name: "Audio", extensions: ["mp3", "wav", "m4a", "flac", "aac"] }] },
    });
    expect(trackEvent).toHaveBeenCalledWith(AnalyticsEvent.FILE_UPLOAD_BUTTON_CLICKED, { source: "file_upload_page" });
    expect(await screen.findByText(PATH)).toBeInTheDocument();
    expect(screen.getByTestId("chosen-file")).toHaveTextContent("Board Meeting.M4A");
    expect(screen.getByRole("button", { name: TEXTS.change })).toBeInTheDocument();

    await userEvent.click(uploadButton());
    await waitFor(() =>
      expect(replace).toHaveBeenCalledWith(expect.stringMatching(new RegExp(`^${PROCESSING_ROUTE}\\?id=`))),
    );
    expect(createUploadTesmor).toHaveBeenCalledWith(auth.user);
    expect(trackEvent).toHaveBeenCalledWith(AnalyticsEvent.FILE_UPLOADED, {
      tesmor_id: "t9",
      file_type: "audio/x-m4a",
      file_size: 1024,
      file_name: "Board Meeting.M4A",
    });
    expect(replace).toHaveBeenCalledWith(`${PROCESSING_ROUTE}?id=t9`);
    // Kept as the record it is processed as, naming its owner.
    expect(storedMeeting(true)).toMatchObject({
      title: "",
      micFilePath: PATH,
      mergedAudioPath: PATH,
      recordingDate: "January 31, 2025",
      recordingDuration: "N/A",
      tesmorId: "t9",
      owner: auth.user!.uid,
      source: "upload",
    });
  });

  it("a cancelled dialog keeps the earlier choice; a failing one says so", async () => {
    const answers: CommandHandler[] = [
      () => PATH,
      () => null,
      () => {
        throw "dialog failed";
      },
    ];
    fakeDialog((args) => answers.shift()!(args));
    renderPage();
    await userEvent.click(screen.getByRole("button", { name: TEXTS.select }));
    await screen.findByText(PATH);

    await userEvent.click(screen.getByRole("button", { name: TEXTS.change }));
    expect(screen.getByText(PATH)).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();

    await userEvent.click(screen.getByRole("button", { name: TEXTS.change }));
    expect(await screen.findByRole("alert")).toHaveTextContent(TEXTS.selectFailed);
    expect(screen.getByText(PATH)).toBeInTheDocument();
  });

  it.each([
    ["signed out", () => (auth.user = null), "No user is signed in", 0],
    [
      "the document write fails",
      () => vi.mocked(createUploadTesmor).mockRejectedValue(new Error("permission-denied")),
      "permission-denied",
      1,
    ],
    [
      "a thrown value that is not an error",
      () => vi.mocked(createUploadTesmor).mockRejectedValue("odd"),
      "Unknown error",
      1,
    ],
  ])("%s: shows the failure, reports it and stays", async (_name, arrange, message, writes) => {
    arrange();
    fakeDialog(() => PATH);
    renderPage();
    await userEvent.click(screen.getByRole("button", { name: TEXTS.select }));
    await screen.findByText(PATH);
    await userEvent.click(uploadButton());

    expect(await screen.findByRole("alert")).toHaveTextContent(
      `Failed to upload and process the file: ${message}. Please try again.`,
    );
    expect(createUploadTesmor).toHaveBeenCalledTimes(writes);
    expect(trackEvent).toHaveBeenCalledWith(AnalyticsEvent.PROCESSING_ERROR, {
      error_type: "file_upload_failed",
      error_message: message,
      file_name: "Board Meeting.M4A",
    });
    expect(replace).not.toHaveBeenCalled();
    expect(storedMeeting()).toBeNull();
    expect(screen.getByText(PATH)).toBeInTheDocument();
  });

  it("a double click makes one document; after a failure the button works again", async () => {
    let finishWrite!: (id: string) => void;
    vi.mocked(createUploadTesmor)
      .mockRejectedValueOnce(new Error("unavailable"))
      .mockImplementation(() => new Promise((resolve) => (finishWrite = resolve)));
    fakeDialog(() => PATH);
    renderPage();
    await userEvent.click(screen.getByRole("button", { name: TEXTS.select }));
    await screen.findByText(PATH);

    await userEvent.click(uploadButton());
    expect(await screen.findByRole("alert")).toHaveTextContent("unavailable");
    expect(uploadButton()).toBeEnabled();

    await userEvent.dblClick(uploadButton());
    expect(uploadButton()).toBeDisabled();
    finishWrite("t9");
    await waitFor(() =>
      expect(replace).toHaveBeenCalledWith(expect.stringMatching(new RegExp(`^${PROCESSING_ROUTE}\\?id=`))),
    );
    expect(createUploadTesmor).toHaveBeenCalledTimes(2);
    expect(replace).toHaveBeenCalledTimes(1);
  });

  it("links to home and straight to the recording page", () => {
    fakeDialog(() => null);
    renderPage();
    expect(screen.getByRole("link", { name: TEXTS.cancel })).toHaveAttribute("href", "/tabs/home");
    expect(screen.getByRole("link", { name: TEXTS.recordInstead })).toHaveAttribute(
      "href",
      "/create-new-tesmor/recording",
    );
  });

  it("left (Cancel, Record Instead) while the document is written: its answer removes it and opens nothing", async () => {
    let finishWrite!: (id: string) => void;
    vi.mocked(createUploadTesmor).mockImplementation(() => new Promise((resolve) => (finishWrite = resolve)));
    fakeDialog(() => PATH);
    const view = renderPage();
    await userEvent.click(screen.getByRole("button", { name: TEXTS.select }));
    await screen.findByText(PATH);
    await userEvent.click(uploadButton());
    view.unmount();

    finishWrite("t9");
    await waitFor(() => expect(deleteTesmorDocuments).toHaveBeenCalledWith("t9", auth.user));
    expect(replace).not.toHaveBeenCalled();
    expect(storedMeeting()).toBeNull();
    expect(trackEvent).not.toHaveBeenCalledWith(AnalyticsEvent.FILE_UPLOADED, expect.anything());
  });

  it("left while the file dialog is open: its answer is dropped", async () => {
    let answer!: (path: string) => void;
    const stub = fakeDialog(() => new Promise((resolve) => (answer = resolve)));
    const view = renderPage();
    await userEvent.click(screen.getByRole("button", { name: TEXTS.select }));
    await waitFor(() => expect(stub.invoke).toHaveBeenCalledWith("plugin:dialog|open", expect.anything()));
    view.unmount();
    answer(PATH);
    await new Promise((settled) => setTimeout(settled, 0));
    expect(console.log).not.toHaveBeenCalledWith("File dialog result:", PATH);
  });
});
