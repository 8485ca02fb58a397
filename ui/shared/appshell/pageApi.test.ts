import { describe, expect, it, vi } from "vitest";
import {
  NOT_IN_DESKTOP_ERROR,
  appDataDir,
  convertFileSrc,
  emit,
  emitTo,
  getCurrentWindow,
  invoke,
  invokePlugin,
  isDesktop,
  joinPath,
  listen,
  openFileDialog,
} from "./pageApi";
import { installPageApiStub } from "./testing/pageApiStub";

describe("page-API client", () => {
  it("is not in the desktop without the injected object, and every call fails cleanly", async () => {
    expect(isDesktop()).toBe(false);
    await expect(invoke("get_timer_state")).rejects.toBe(NOT_IN_DESKTOP_ERROR);
    await expect(listen("deep-link", () => {})).rejects.toBe(NOT_IN_DESKTOP_ERROR);
    await expect(emit("timer-update", {})).rejects.toBe(NOT_IN_DESKTOP_ERROR);
    expect(() => convertFileSrc("/a.wav")).toThrow(NOT_IN_DESKTOP_ERROR);
  });

  it("invokes with an empty object by default and passes the host's error text through", async () => {
    const stub = installPageApiStub({
      commands: {
        get_timer_state: () => ({ is_recording: false, elapsed_seconds: 0, title: "" }),
        merge_audio_files: () => {
          throw "Failed to open mic file: no such file";
        },
      },
    });
    expect(isDesktop()).toBe(true);
    await expect(invoke("get_timer_state")).resolves.toEqual({ is_recording: false, elapsed_seconds: 0, title: "" });
    expect(stub.invoke).toHaveBeenLastCalledWith("get_timer_state", {});
    await expect(invoke("merge_audio_files", { micFilePath: "/m", sysFilePath: "/s" })).rejects.toBe(
      "Failed to open mic file: no such file",
    );
  });

  it("reaches plug-in commands by key", async () => {
    const stub = installPageApiStub({ commands: { "plugin:os|platform": () => "linux" } });
    await expect(invokePlugin("os", "platform")).resolves.toBe("linux");
    expect(stub.invoke).toHaveBeenCalledWith("plugin:os|platform", {});
  });

  it("listens, unlistens and emits through the event bus", async () => {
    const stub = installPageApiStub();
    const handler = vi.fn();
    const unlisten = await listen<{ title: string }>("backend-timer-update", handler);
    stub.deliver("backend-timer-update", { title: "A" });
    unlisten();
    stub.deliver("backend-timer-update", { title: "B" });
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler.mock.calls[0][0]).toMatchObject({ event: "backend-timer-update", payload: { title: "A" } });

    await emit("before-navigation");
    await emitTo("miniWindow", "timer-update", { isRecording: true });
    expect(stub.emitted).toEqual([
      ["*", "before-navigation", undefined],
      ["miniWindow", "timer-update", { isRecording: true }],
    ]);
  });

  it("drives the current window by its label", async () => {
    const calls: Array<[string, unknown]> = [];
    const record = (key: string) => (args: unknown) => {
      calls.push([key, args]);
      return key.endsWith("is_fullscreen") ? true : null;
    };
    const keys = [
      "close",
      "minimize",
      "toggle_maximize",
      "set_fullscreen",
      "is_fullscreen",
      "start_dragging",
      "set_title",
    ];
    installPageApiStub({
      label: "miniWindow",
      commands: Object.fromEntries(keys.map((k) => [`plugin:window|${k}`, record(`plugin:window|${k}`)])),
    });
    const win = getCurrentWindow();
    expect(win.label).toBe("miniWindow");
    await win.close();
    await win.minimize();
    await win.toggleMaximize();
    await win.setFullscreen(true);
    await expect(win.isFullscreen()).resolves.toBe(true);
    await win.startDragging();
    await win.setTitle("Tesmors");
    expect(calls).toEqual([
      ["plugin:window|close", { label: "miniWindow" }],
      ["plugin:window|minimize", { label: "miniWindow" }],
      ["plugin:window|toggle_maximize", { label: "miniWindow" }],
      ["plugin:window|set_fullscreen", { label: "miniWindow", value: true }],
      ["plugin:window|is_fullscreen", { label: "miniWindow" }],
      ["plugin:window|start_dragging", { label: "miniWindow" }],
      ["plugin:window|set_title", { label: "miniWindow", value: "Tesmors" }],
    ]);
  });

  it("hears only its own window's resize events", async () => {
    const stub = installPageApiStub({ label: "main" });
    const handler = vi.fn();
    await getCurrentWindow().onResized(handler);
    stub.deliver("appshell://resize", { label: "miniWindow", width: 370, height: 58 });
    stub.deliver("appshell://resize", { label: "main", width: 900, height: 700 });
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler.mock.calls[0][0].payload).toMatchObject({ label: "main" });
  });

  it("resolves paths, opens the file dialog and converts file paths", async () => {
    const stub = installPageApiStub({
      commands: {
        "plugin:path|resolve_directory": () => "/home/u/.local/share/app",
        "plugin:path|join": ({ paths }) => (paths as string[]).join("/"),
        "plugin:dialog|open": () => null,
      },
    });
    await expect(appDataDir()).resolves.toBe("/home/u/.local/share/app");
    expect(stub.invoke).toHaveBeenLastCalledWith("plugin:path|resolve_directory", { directory: "AppData" });
    await expect(joinPath("/d", "mic.wav")).resolves.toBe("/d/mic.wav");

    const filters = [{ name: "Audio", extensions: ["mp3", "m4a"] }];
    await expect(openFileDialog({ multiple: false, filters })).resolves.toBeNull();
    expect(stub.invoke).toHaveBeenLastCalledWith("plugin:dialog|open", { options: { multiple: false, filters } });

    expect(convertFileSrc("/d/a b.wav")).toBe(stub.convertFileSrc.mock.results[0].value);
    expect(stub.convertFileSrc).toHaveBeenCalledWith("/d/a b.wav", "asset");
  });
});
