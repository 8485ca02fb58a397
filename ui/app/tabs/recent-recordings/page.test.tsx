import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installPageApiStub } from "@/shared/appshell/testing/pageApiStub";
import { AUDIO_PLAYER_LABELS } from "@/shared/components/audio/AudioPlayer";
import { lastHowl, resetFakeHowler } from "@/shared/components/audio/testing/fakeHowler";
import { LOGIN_ROUTE } from "@/shared/config/routes";
import { RECORDINGS_TEXTS } from "./_lib/recordings";
import RecentRecordingsPage from "./page";

vi.mock("howler", async () => (await import("@/shared/components/audio/testing/fakeHowler")).fakeHowler);

const push = vi.fn();
vi.mock("next/navigation", () => ({ useRouter: () => ({ push }) }));

const auth = vi.hoisted(() => ({ value: { user: null as null | { uid: string }, loading: false } }));
vi.mock("@/shared/providers/AuthProvider", () => ({ useAuth: () => auth.value }));

const DIR = "/home/u/.local/share/app";
const recording = (stamp: string, date: string, duration = "00:02") => ({
  id: `merged-recording-${stamp}.wav`,
  date_created: date,
  duration,
  file_path: `${DIR}/merged-recording-${stamp}.wav`,
});
const NEWER = recording("2025-02-01T09-30-00-000Z", "2025-02-01T09:30:00+00:00", "75:30");
const OLDER = recording("2025-01-31T14-05-09-123Z", "2025-01-31T14:05:09.123+00:00");

function stubHost(answer: () => unknown) {
  return installPageApiStub({ commands: { list_recordings: answer } });
}

async function renderPage() {
  const view = render(<RecentRecordingsPage />);
  await act(async () => {});
  return view;
}

const rows = () => screen.queryAllByRole("listitem");

beforeEach(() => {
  auth.value = { user: { uid: "u1" }, loading: false };
  push.mockReset();
  resetFakeHowler();
});

describe("RecentRecordingsPage", () => {
  it("lists the host's recordings in its order, with date, time of day and duration", async () => {
    const host = stubHost(() => [NEWER, OLDER]);
    await renderPage();
    expect(screen.getByRole("heading", { name: RECORDINGS_TEXTS.heading })).toBeInTheDocument();
    expect(host.invoke).toHaveBeenCalledWith("list_recordings", {});
    expect(rows().map((row) => row.textContent)).toEqual(["Feb 1, 20259:30 AM75:30", "Jan 31, 20252:05 PM00:02"]);
    expect(host.convertFileSrc).toHaveBeenCalledWith(OLDER.file_path, "asset");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows the empty state for an empty folder", async () => {
    stubHost(() => []);
    await renderPage();
    expect(screen.getByText(RECORDINGS_TEXTS.empty)).toBeInTheDocument();
    expect(screen.getByText(RECORDINGS_TEXTS.emptyHint)).toBeInTheDocument();
    expect(screen.queryByRole("status")).toBeNull();
  });

  it.each([
    ["an answer that is not a list", () => ({ recordings: [] }), "Expected array of recordings but got: object"],
    [
      "an entry whose date does not parse",
      () => [NEWER, { ...OLDER, date_created: "yesterday" }],
      "Invalid date format: yesterday",
    ],
    [
      "a host rejection (a bare error text)",
      () => {
        throw "Failed to read directory: No such file or directory (os error 2)";
      },
      RECORDINGS_TEXTS.listFailed,
    ],
  ])("%s fails the whole list", async (_name, answer, text) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    stubHost(answer);
    await renderPage();
    expect(screen.getByRole("alert")).toHaveTextContent(text);
    expect(rows()).toHaveLength(0);
    expect(log).toHaveBeenCalledWith(RECORDINGS_TEXTS.log, expect.anything());
  });

  it("a path the page API cannot convert fails the list with that path", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const host = stubHost(() => [OLDER]);
    host.convertFileSrc.mockReturnValue("");
    await renderPage();
    expect(screen.getByRole("alert")).toHaveTextContent(`Failed to convert file path: ${OLDER.file_path}`);
  });

  it("opens one player at a time; pausing closes it and the next opening plays", async () => {
    stubHost(() => [NEWER, OLDER]);
    await renderPage();
    const user = userEvent.setup();
    const [first, second] = rows();

    await user.click(within(first).getByRole("button", { name: RECORDINGS_TEXTS.openPlayer }));
    expect(within(first).getByRole("slider")).toBeInTheDocument();
    await user.click(within(second).getByRole("button", { name: RECORDINGS_TEXTS.openPlayer }));
    expect(within(first).queryByRole("slider")).toBeNull();
    expect(within(first).getByRole("button", { name: RECORDINGS_TEXTS.openPlayer })).toBeInTheDocument();
    expect(screen.getAllByRole("slider")).toHaveLength(1);

    const howl = lastHowl();
    expect(howl.options.src).toEqual([`http://asset.localhost/${encodeURIComponent(OLDER.file_path)}`]);
    act(() => howl.finishLoad(2));
    await user.click(within(second).getByRole("button", { name: AUDIO_PLAYER_LABELS.play }));
    await user.click(within(second).getByRole("button", { name: AUDIO_PLAYER_LABELS.pause }));
    expect(within(second).queryByRole("slider")).toBeNull();

    await user.click(within(second).getByRole("button", { name: RECORDINGS_TEXTS.openPlayer }));
    await user.click(within(second).getByRole("button", { name: AUDIO_PLAYER_LABELS.play }));
    expect(within(second).getByRole("button", { name: AUDIO_PLAYER_LABELS.pause })).toBeInTheDocument();
    expect(howl.calls.filter((c) => c === "play")).toHaveLength(2);
  });

  it("loads again for another user and sends a signed-out visitor to the login page", async () => {
    const host = stubHost(() => [OLDER]);
    const view = await renderPage();
    auth.value = { user: { uid: "u2" }, loading: false };
    view.rerender(<RecentRecordingsPage />);
    await act(async () => {});
    expect(host.invoke).toHaveBeenCalledTimes(2);

    auth.value = { user: null, loading: false };
    view.rerender(<RecentRecordingsPage />);
    expect(push).toHaveBeenCalledWith(LOGIN_ROUTE);
    expect(view.container).toBeEmptyDOMElement();
    expect(host.invoke).toHaveBeenCalledTimes(2);
  });

  it("waits for the sign-in state before sending anyone away", async () => {
    auth.value = { user: null, loading: true };
    const host = stubHost(() => []);
    const view = await renderPage();
    expect(push).not.toHaveBeenCalled();
    expect(view.container).toBeEmptyDOMElement();
    expect(host.invoke).not.toHaveBeenCalled();
  });
});
