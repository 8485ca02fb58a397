import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CLOSE_REQUESTED_EVENT, RESIZE_EVENT } from "@/shared/appshell/host";
import { installPageApiStub, type CommandHandler } from "@/shared/appshell/testing/pageApiStub";
import { toast } from "@/shared/components/ui/toast";
import { browserLocation } from "@/shared/lib/location";
import { addPendingWrite } from "@/shared/lib/pendingWrites";
import { RecordingProvider } from "@/shared/providers/RecordingProvider";
import { BackButtonProvider, useBackButton } from "./BackButtonContext";
import { GenericTitleBar } from "./GenericTitleBar";
import { withVisit } from "./navigationHistory";

const nav = vi.hoisted(() => ({ pathname: "/b", push: vi.fn() }));
vi.mock("next/navigation", () => ({
  usePathname: () => nav.pathname,
  useRouter: () => ({ push: nav.push }),
}));
vi.mock("@/shared/components/ui/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

const history = () => JSON.parse(localStorage.getItem("navigationHistory") ?? "null");

function host(commands: Record<string, CommandHandler> = {}) {
  return installPageApiStub({
    commands: {
      get_timer_state: () => ({ is_recording: false, elapsed_seconds: 0, title: "" }),
      "plugin:window|is_maximized": () => false,
      "plugin:window|is_fullscreen": () => false,
      ...commands,
    },
  });
}

function Frame({ children, confirm = false }: { children?: ReactNode; confirm?: boolean }) {
  return (
    <RecordingProvider>
      <BackButtonProvider>
        <Confirm on={confirm} />
        <GenericTitleBar>{children}</GenericTitleBar>
      </BackButtonProvider>
    </RecordingProvider>
  );
}

function Confirm({ on }: { on: boolean }) {
  const { setShowBackButtonWithAlertDialog } = useBackButton();
  if (on) queueMicrotask(() => setShowBackButtonWithAlertDialog(true));
  return null;
}

async function mount(path: string, props: { confirm?: boolean } = {}) {
  nav.pathname = path;
  vi.spyOn(browserLocation, "pathname").mockReturnValue(path);
  const view = render(<Frame {...props} />);
  await act(async () => {});
  return view;
}

beforeEach(() => {
  nav.push.mockClear();
  vi.mocked(toast.warning).mockClear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

describe("navigation history", () => {
  it("keeps no repeats and the last ten", () => {
    const visits = (paths: string[]) => paths.reduce<string[]>((list, p) => withVisit(list, p), []);
    expect(visits(["A", "B", "B", "C"])).toEqual(["A", "B", "C"]);
    const eleven = Array.from({ length: 11 }, (_, i) => `/p${i}`);
    expect(visits(eleven)).toEqual(eleven.slice(1));
  });

  it("is recorded when the bar mounts and when the path changes; unreadable history counts as empty", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem("navigationHistory", "{not json");
    host();
    const view = await mount("/a");
    expect(history()).toEqual(["/a"]);
    expect(error).toHaveBeenCalledWith("Failed to parse navigation history:", expect.anything());
    nav.pathname = "/b";
    view.rerender(<Frame />);
    nav.pathname = "/b";
    view.rerender(<Frame />);
    expect(history()).toEqual(["/a", "/b"]);
  });

  it("keeps the mini window's visits out of the main window's history", async () => {
    localStorage.setItem("navigationHistory", JSON.stringify(["/create-new-tesmor/recording"]));
    installPageApiStub({
      label: "miniWindow",
      commands: {
        get_timer_state: () => ({ is_recording: true, elapsed_seconds: 3, title: "" }),
        "plugin:window|is_maximized": () => false,
        "plugin:window|is_fullscreen": () => false,
      },
    });
    const view = await mount("/mini-window");
    nav.pathname = "/auth/login";
    view.rerender(<Frame />);
    expect(history()).toEqual(["/create-new-tesmor/recording"]);
  });
});

describe("back button", () => {
  it.each(["/", "/tabs/home", "/auth/login"])("is hidden on %s", async (path) => {
    host();
    await mount(path);
    expect(screen.queryByRole("button", { name: "Back" })).toBeNull();
  });

  it("on B with [A, B]: before-navigation, 100 ms, then [A] and a full load of A", async () => {
    vi.useFakeTimers();
    try {
      const replace = vi.spyOn(browserLocation, "replace").mockImplementation(() => {});
      localStorage.setItem("navigationHistory", JSON.stringify(["/a", "/tesmor/detail"]));
      const stub = host();
      await mount("/tesmor/detail");
      fireEvent.click(screen.getByRole("button", { name: "Back" }));
      await act(async () => {});
      expect(stub.emitted).toContainEqual(["*", "before-navigation", undefined]);
      await act(async () => vi.advanceTimersByTimeAsync(90));
      expect(replace).not.toHaveBeenCalled();
      await act(async () => vi.advanceTimersByTimeAsync(20));
      expect(replace).toHaveBeenCalledWith("/a");
      expect(history()).toEqual(["/a"]);
      expect(nav.push).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });

  it("on a new-tesmor route goes home whatever the history holds, and keeps the history", async () => {
    const replace = vi.spyOn(browserLocation, "replace").mockImplementation(() => {});
    localStorage.setItem("navigationHistory", JSON.stringify(["/a", "/create-new-tesmor/recording"]));
    host();
    await mount("/create-new-tesmor/recording");
    await userEvent.setup().click(screen.getByRole("button", { name: "Back" }));
    await act(async () => new Promise((r) => setTimeout(r, 150)));
    expect(nav.push).toHaveBeenCalledWith("/tabs/home");
    expect(replace).not.toHaveBeenCalled();
    expect(history()).toEqual(["/a", "/create-new-tesmor/recording"]);
  });

  it("with one entry and a one-entry web history goes home", async () => {
    vi.spyOn(window.history, "length", "get").mockReturnValue(1);
    host();
    await mount("/tabs/settings");
    await userEvent.setup().click(screen.getByRole("button", { name: "Back" }));
    await act(async () => new Promise((r) => setTimeout(r, 150)));
    expect(nav.push).toHaveBeenCalledWith("/tabs/home");
  });

  it("asks first when the page wants confirmation; Cancel stays, Continue goes", async () => {
    const replace = vi.spyOn(browserLocation, "replace").mockImplementation(() => {});
    localStorage.setItem("navigationHistory", JSON.stringify(["/a", "/b"]));
    const stub = host();
    await mount("/b", { confirm: true });
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Back" }));
    const dialog = await screen.findByRole("alertdialog", { name: "Are you sure you want to exit?" });
    expect(dialog).toHaveTextContent("Doing so will discard any unsaved changes.");
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(stub.emitted).toEqual([]);

    await user.click(screen.getByRole("button", { name: "Back" }));
    await user.click(await screen.findByRole("button", { name: "Continue" }));
    await act(async () => new Promise((r) => setTimeout(r, 150)));
    expect(replace).toHaveBeenCalledWith("/a");
  });
});

describe("BackButtonContext", () => {
  it("without a provider: a back button, no confirmation, setters that do nothing", () => {
    const { result } = renderHook(() => useBackButton());
    expect(result.current.showBackButton).toBe(true);
    expect(result.current.showBackButtonWithAlertDialog).toBe(false);
    act(() => result.current.setShowBackButton(false));
    expect(result.current.showBackButton).toBe(true);
  });

  it("a provider starts with both off", () => {
    const { result } = renderHook(() => useBackButton(), { wrapper: BackButtonProvider });
    expect(result.current.showBackButton).toBe(false);
    expect(result.current.showBackButtonWithAlertDialog).toBe(false);
  });
});

describe("update button", () => {
  it("shows a stored version and requests the update when nothing records", async () => {
    localStorage.setItem("latestUpdateAvailableVersion", "0.2.0");
    host();
    await mount("/tabs/home");
    const requested = vi.fn();
    window.addEventListener("update-requested", requested);
    await userEvent.setup().click(screen.getByRole("button", { name: "Update" }));
    window.removeEventListener("update-requested", requested);
    expect(requested).toHaveBeenCalledTimes(1);
  });

  it("follows the announcements and hides while recording", async () => {
    host();
    await mount("/tabs/home");
    expect(screen.queryByRole("button", { name: "Update" })).toBeNull();
    act(() => {
      window.dispatchEvent(new CustomEvent("update-available", { detail: { version: "0.3.0", isRecording: false } }));
    });
    expect(screen.getByRole("button", { name: "Update" })).toBeInTheDocument();
    act(() => {
      window.dispatchEvent(new Event("update-not-available"));
    });
    expect(screen.queryByRole("button", { name: "Update" })).toBeNull();

    localStorage.setItem("latestUpdateAvailableVersion", "0.3.0");
    act(() => {
      window.dispatchEvent(new Event("recording-started"));
    });
    act(() => {
      window.dispatchEvent(new Event("update-available"));
    });
    expect(screen.queryByRole("button", { name: "Update" })).toBeNull();
    expect(console.log).toHaveBeenCalledWith("[GenericTitleBar] Recording active, not showing update button");
  });

  it("is not shown on a recording route", async () => {
    localStorage.setItem("latestUpdateAvailableVersion", "0.2.0");
    host();
    await mount("/create-new-tesmor/file-upload");
    expect(screen.queryByRole("button", { name: "Update" })).toBeNull();
  });

  it("a click that races a recording start warns instead of requesting", async () => {
    localStorage.setItem("latestUpdateAvailableVersion", "0.2.0");
    host();
    await mount("/tabs/home");
    const button = screen.getByRole("button", { name: "Update" });
    // Another window started recording; this page has not polled yet.
    localStorage.setItem("recordingInProgress", "true");
    const requested = vi.fn();
    window.addEventListener("update-requested", requested);
    await userEvent.setup().click(button);
    window.removeEventListener("update-requested", requested);
    expect(requested).not.toHaveBeenCalled();
    expect(toast.warning).toHaveBeenCalledWith(
      "Please finish recording before updating",
      expect.objectContaining({ description: "Updating while recording may cause data loss.", duration: 5000 }),
    );
  });
});

describe("window controls", () => {
  afterEach(() => vi.useRealTimers());

  it("close, minimise, full screen, and maximise with Alt", async () => {
    let fullscreen = false;
    const stub = host({
      "plugin:window|close": () => null,
      "plugin:window|minimize": () => null,
      "plugin:window|toggle_maximize": () => null,
      "plugin:window|is_fullscreen": () => fullscreen,
      "plugin:window|set_fullscreen": ({ value }) => {
        fullscreen = value as boolean;
        return null;
      },
    });
    await mount("/tabs/home");
    const user = userEvent.setup();
    const windowCalls = () =>
      stub.invoke.mock.calls.filter(([cmd]) => !/is_|get_timer/.test(cmd)).map(([cmd, args]) => [cmd, args]);
    await user.click(screen.getByRole("button", { name: "Close window" }));
    await user.click(screen.getByRole("button", { name: "Minimize window" }));
    fireEvent.click(screen.getByRole("button", { name: "Full screen" }), { altKey: true });
    await user.click(screen.getByRole("button", { name: "Full screen" }));
    await act(async () => {});
    expect(windowCalls()).toEqual([
      ["plugin:window|close", { label: "main" }],
      ["plugin:window|minimize", { label: "main" }],
      ["plugin:window|toggle_maximize", { label: "main" }],
      ["plugin:window|set_fullscreen", { label: "main", value: true }],
    ]);
  });

  // The desktop's close (Alt+F4, a taskbar's Close) takes the control's road, in full screen too.
  it.each([
    ["its close control", false],
    ["the desktop", false],
    ["the desktop, in full screen", true],
  ])("closing the window by %s first writes what still waits for a pause in typing", async (by, fullscreen) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const stub = host({
      "plugin:window|close": () => null,
      "plugin:window|is_fullscreen": () => fullscreen,
    });
    let written: () => void = () => {};
    const write = vi.fn(() => new Promise<void>((resolve) => (written = resolve)));
    addPendingWrite(write);
    await mount("/tesmor/detail");
    const closes = () => stub.invoke.mock.calls.filter(([cmd]) => cmd === "plugin:window|close").length;
    if (fullscreen) {
      act(() => stub.deliver(RESIZE_EVENT, { label: "main", width: 1600, height: 1000 }));
      await act(async () => vi.advanceTimersByTimeAsync(350));
      expect(screen.queryByRole("button", { name: "Close window" })).toBeNull();
    }
    if (by === "its close control") await userEvent.setup().click(screen.getByRole("button", { name: "Close window" }));
    else act(() => stub.deliver(CLOSE_REQUESTED_EVENT, null));
    expect(write).toHaveBeenCalledTimes(1);
    expect(closes()).toBe(0);
    await act(async () => written());
    expect(closes()).toBe(1);
  });

  it("full screen hides the controls 300 ms after the last resize; Escape leaves it", async () => {
    vi.useFakeTimers();
    let fullscreen = false;
    const stub = host({
      "plugin:window|is_fullscreen": () => fullscreen,
      "plugin:window|set_fullscreen": ({ value }) => {
        fullscreen = value as boolean;
        return null;
      },
    });
    await mount("/tabs/home");
    expect(screen.getByRole("button", { name: "Close window" })).toBeInTheDocument();

    fullscreen = true;
    act(() => stub.deliver("appshell://resize", { label: "main", width: 1600, height: 1000 }));
    await act(async () => vi.advanceTimersByTimeAsync(200));
    act(() => stub.deliver("appshell://resize", { label: "main", width: 1600, height: 1000 }));
    await act(async () => vi.advanceTimersByTimeAsync(200));
    expect(screen.getByRole("button", { name: "Close window" })).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTimeAsync(150));
    expect(screen.queryByRole("button", { name: "Close window" })).toBeNull();

    fireEvent.keyDown(window, { key: "Escape" });
    await act(async () => {});
    expect(fullscreen).toBe(false);
    act(() => stub.deliver("appshell://resize", { label: "main", width: 1200, height: 800 }));
    await act(async () => vi.advanceTimersByTimeAsync(350));
    expect(screen.getByRole("button", { name: "Close window" })).toBeInTheDocument();
  });

  it("the bar, its left group and its centre are drag regions", async () => {
    host();
    const view = await mount("/tabs/home");
    expect(view.container.querySelectorAll('[data-appshell-drag-region="true"]')).toHaveLength(3);
  });
});
