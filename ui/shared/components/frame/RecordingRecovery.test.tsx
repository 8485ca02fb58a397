import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installPageApiStub } from "@/shared/appshell/testing/pageApiStub";
import { PROCESSING_ROUTE, processingHref } from "@/shared/config/routes";
import { browserLocation } from "@/shared/lib/location";
import { RECORDING_DATA_KEY } from "@/shared/storage/keys";
import { clearStoredMeetings, keepMeeting, storedMeetings } from "@/shared/storage/testing/storedMeetings";
import { RecordingRecovery } from "./RecordingRecovery";

const auth = vi.hoisted(() => ({ user: { uid: "u1" } as { uid: string } | null, loading: false }));
vi.mock("@/shared/providers/AuthProvider", () => ({ useAuth: () => ({ user: auth.user, loading: auth.loading }) }));
// The accounts that hold each tesmor's document.
const accounts = vi.hoisted(() => ({ holding: {} as Record<string, string> }));
vi.mock("@/shared/services/tesmorStore", () => ({
  tesmorExists: async (tesmorId: string, user: { uid: string }) => accounts.holding[tesmorId] === user.uid,
}));

/** Renders the recovery on `path` with `stored` under recordingData; `hostRecording` is the host timer. */
async function setup(path: string, stored: string | null, hostRecording: boolean | "fails" = false, label = "main") {
  window.history.replaceState(null, "", path);
  if (stored !== null) localStorage.setItem(RECORDING_DATA_KEY, stored);
  const stub = installPageApiStub({
    label,
    commands: {
      get_timer_state: () => {
        if (hostRecording === "fails") throw "no host";
        return { is_recording: hostRecording, elapsed_seconds: 0, title: "" };
      },
    },
  });
  const replace = vi.spyOn(browserLocation, "replace").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  const view = render(<RecordingRecovery />);
  await act(async () => {});
  return { replace, stub, view, remaining: () => localStorage.getItem(RECORDING_DATA_KEY) };
}

const record = (fields: Record<string, unknown>) => JSON.stringify(fields);

afterEach(() => {
  clearStoredMeetings();
  accounts.holding = {};
  window.history.replaceState(null, "", "/");
  auth.user = { uid: "u1" };
  auth.loading = false;
});

describe("RecordingRecovery", () => {
  it.each([
    ["title and only sysFilePath", record({ title: "Weekly", micFilePath: "", sysFilePath: "/d/sys.wav" })],
    ["title and only micFilePath", record({ title: "Weekly", micFilePath: "/d/mic.wav" })],
    ["title and both paths", record({ title: "W", micFilePath: "/d/m.wav", sysFilePath: "/d/s.wav" })],
    // An untitled meeting is a meeting: it is processed with no name.
    ["an empty title", record({ title: "", micFilePath: "/d/mic.wav", sysFilePath: "/d/sys.wav" })],
  ])("resumes processing for %s", async (_name, stored) => {
    const { replace, remaining } = await setup("/tabs/home", stored);
    expect(replace).toHaveBeenCalledWith(PROCESSING_ROUTE);
    expect(remaining()).toBe(stored);
  });

  it.each([
    ["no title", record({ micFilePath: "/d/mic.wav" })],
    ["no paths", record({ title: "Weekly", micFilePath: "", sysFilePath: "" })],
    ["a non-string title", record({ title: 5, micFilePath: "/d/mic.wav" })],
    ["invalid JSON", "{not json"],
    ["JSON null", "null"],
  ])("removes the key for %s and stays", async (_name, stored) => {
    const { replace, remaining } = await setup("/tabs/home", stored);
    expect(replace).not.toHaveBeenCalled();
    expect(remaining()).toBeNull();
  });

  it.each([
    // host timer, resumed
    [false, true],
    [true, false],
    ["fails", false],
  ] as const)(
    "a record kept current while recording, with the host timer running=%s, is resumed: %s",
    async (hostRecording, resumed) => {
      const stored = record({ title: "Budget", micFilePath: "/d/m.wav", sysFilePath: "/d/s.wav", inProgress: true });
      const { replace, remaining } = await setup("/mini-window", stored, hostRecording);
      // Running, it is this app's meeting being recorded: the window stays where it is.
      if (resumed) expect(replace).toHaveBeenCalledWith(PROCESSING_ROUTE);
      else expect(replace).not.toHaveBeenCalled();
      expect(remaining()).toBe(stored);
    },
  );

  it("waits for the sign-in state; signed out, the record is kept for later", async () => {
    auth.loading = true;
    auth.user = null;
    const stored = record({ title: "Weekly", micFilePath: "/d/mic.wav" });
    const { replace, view, remaining } = await setup("/", stored);
    expect(replace).not.toHaveBeenCalled();

    // Signed out, processing would only send the window to the login page and back.
    auth.loading = false;
    view.rerender(<RecordingRecovery />);
    await act(async () => {});
    expect(replace).not.toHaveBeenCalled();
    expect(remaining()).toBe(stored);
  });

  it("reads nothing on the processing page", async () => {
    const getItem = vi.spyOn(Storage.prototype, "getItem");
    const stored = record({ title: "", micFilePath: "" });
    const { replace, remaining } = await setup(`${PROCESSING_ROUTE}?x=1`, stored);
    expect(getItem).not.toHaveBeenCalled();
    expect(replace).not.toHaveBeenCalled();
    expect(remaining()).toBe(stored);
  });

  it("does nothing without stored data", async () => {
    const { replace } = await setup("/tabs/home", null);
    expect(replace).not.toHaveBeenCalled();
  });

  it("runs in the main window only: the mini window leaves the record alone", async () => {
    const stored = record({ title: "Weekly", micFilePath: "/d/mic.wav", sysFilePath: "/d/sys.wav" });
    const { replace, remaining } = await setup("/mini-window", stored, false, "miniWindow");
    expect(replace).not.toHaveBeenCalled();
    expect(remaining()).toBe(stored);
  });

  it("a sign-in later in the same page load recovers the record, once", async () => {
    auth.user = null;
    const stored = record({ title: "Weekly", micFilePath: "/d/mic.wav", sysFilePath: "/d/sys.wav" });
    const { replace, view } = await setup("/auth/login", stored);
    expect(replace).not.toHaveBeenCalled();

    auth.user = { uid: "u1" };
    view.rerender(<RecordingRecovery />);
    await act(async () => {});
    expect(replace).toHaveBeenCalledWith(PROCESSING_ROUTE);

    // The same user again (a fresh token) does not check again.
    auth.user = { uid: "u1" };
    view.rerender(<RecordingRecovery />);
    await act(async () => {});
    expect(replace).toHaveBeenCalledTimes(1);
  });

  it("a meeting cut off while recording waits for its owner: another user sees nothing of it, its owner signing in later in the same page load gets it", async () => {
    auth.user = null;
    const cut = {
      title: "Owner only",
      micFilePath: "/d/m.wav",
      sysFilePath: "/d/s.wav",
      tesmorId: "t1",
      inProgress: true,
      owner: "u1",
    };
    keepMeeting(cut);
    // And a record of the earlier form that names its owner.
    const { replace, view } = await setup("/auth/login", record({ ...cut, tesmorId: null }));

    for (const user of [{ uid: "u2" }, null]) {
      auth.user = user;
      view.rerender(<RecordingRecovery />);
      await act(async () => {});
    }
    expect(replace).not.toHaveBeenCalled();
    expect(storedMeetings().t1?.owner).toBe("u1");
    expect(JSON.parse(localStorage.getItem(RECORDING_DATA_KEY)!).owner).toBe("u1");

    localStorage.removeItem(RECORDING_DATA_KEY);
    auth.user = { uid: "u1" };
    view.rerender(<RecordingRecovery />);
    await act(async () => {});
    expect(replace).toHaveBeenCalledWith(processingHref("t1"));
  });

  it("a meeting cut off by a build that named no owner is shown to the user whose account holds its tesmor, never to another", async () => {
    auth.user = { uid: "u2" };
    accounts.holding = { t1: "u1" };
    keepMeeting({
      title: "Unnamed",
      micFilePath: "/d/m.wav",
      sysFilePath: "/d/s.wav",
      tesmorId: "t1",
      inProgress: true,
    });
    const { replace, view } = await setup("/tabs/home", null);
    expect(replace).not.toHaveBeenCalled();
    expect(storedMeetings().t1?.owner).toBeUndefined();

    auth.user = { uid: "u1" };
    view.rerender(<RecordingRecovery />);
    await act(async () => {});
    expect(replace).toHaveBeenCalledWith(processingHref("t1"));
    expect(storedMeetings().t1?.owner).toBe("u1");
  });
});
