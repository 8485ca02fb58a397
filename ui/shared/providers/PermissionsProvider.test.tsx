import { act, render, renderHook, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installPageApiStub, type CommandHandler } from "@/shared/appshell/testing/pageApiStub";
import { toast } from "@/shared/components/ui/toast";
import { PERMISSIONS_CONTEXT_MISSING, usePermissions, type PermissionsContextValue } from "./PermissionsContext";
import { PermissionsProvider } from "./PermissionsProvider";

vi.mock("@/shared/components/ui/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

const KEY = "plugin:macos-permissions|";
const CHECK_SCREEN = `${KEY}check_screen_recording_permission`;
const REQUEST_SCREEN = `${KEY}request_screen_recording_permission`;
const CHECK_MIC = `${KEY}check_microphone_permission`;
const REQUEST_MIC = `${KEY}request_microphone_permission`;

/** A host whose permissions are switchable; a value of "reject" makes that command fail. */
function host(initial: { screen?: boolean | "reject"; mic?: boolean | "reject"; requestScreen?: "reject" } = {}) {
  const values = { screen: initial.screen ?? true, mic: initial.mic ?? true };
  const answer =
    (which: "screen" | "mic"): CommandHandler =>
    () => {
      if (values[which] === "reject") throw `${which} check failed`;
      return values[which];
    };
  const stub = installPageApiStub({
    commands: {
      [CHECK_SCREEN]: answer("screen"),
      [CHECK_MIC]: answer("mic"),
      [REQUEST_SCREEN]: () => {
        if (initial.requestScreen === "reject") throw "cannot ask";
        return "asked";
      },
      [REQUEST_MIC]: () => null,
    },
  });
  const permissionCalls = () =>
    stub.invoke.mock.calls.map(([cmd]) => cmd.replace(KEY, "")).filter((cmd) => !cmd.startsWith("get_"));
  return { stub, values, permissionCalls };
}

const wrapper = ({ children }: { children: ReactNode }) => <PermissionsProvider>{children}</PermissionsProvider>;

function mount() {
  return renderHook(() => usePermissions(), { wrapper });
}

async function call(result: { current: PermissionsContextValue }, op: keyof PermissionsContextValue) {
  await act(async () => {
    await (result.current[op] as () => Promise<unknown>)();
  });
}

beforeEach(() => {
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.error).mockClear();
  vi.mocked(toast.info).mockClear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("PermissionsProvider", () => {
  it("exposes its value in order, checks nothing at mount, and usePermissions needs the provider", async () => {
    const { permissionCalls } = host();
    const { result } = mount();
    await act(async () => {});
    expect(Object.keys(result.current)).toEqual([
      "screenRecordingPermission",
      "microphonePermission",
      "loadingScreenPermission",
      "loadingMicPermission",
      "requestScreenRecordingPermission",
      "requestMicrophonePermission",
      "refreshPermissions",
      "needsRestart",
      "showPermissionsDialog",
    ]);
    expect(result.current.screenRecordingPermission).toBeNull();
    expect(result.current.microphonePermission).toBeNull();
    expect(permissionCalls()).toEqual([]);

    expect(() => renderHook(() => usePermissions())).toThrow(PERMISSIONS_CONTEXT_MISSING);
    expect(PERMISSIONS_CONTEXT_MISSING).toBe("usePermissions must be used within a PermissionsProvider");
  });

  it("refresh checks screen recording before the microphone; a grant clears the pending restart", async () => {
    localStorage.setItem("pendingScreenPermission", "true");
    const { permissionCalls } = host({ screen: true, mic: false });
    const { result } = mount();
    await call(result, "refreshPermissions");
    expect(permissionCalls()).toEqual(["check_screen_recording_permission", "check_microphone_permission"]);
    expect(result.current.screenRecordingPermission).toBe(true);
    expect(result.current.microphonePermission).toBe(false);
    expect(localStorage.getItem("pendingScreenPermission")).toBeNull();
    expect(console.log).toHaveBeenCalledWith("[PERMISSIONS] Missing required permissions, should show dialog");
  });

  it("a failing check keeps what was read and shows the check error", async () => {
    const { values } = host({ screen: true, mic: true });
    const { result } = mount();
    await call(result, "refreshPermissions");
    values.mic = "reject";
    values.screen = false;
    await call(result, "refreshPermissions");
    expect(result.current.screenRecordingPermission).toBe(false);
    expect(result.current.microphonePermission).toBe(true);
    expect(toast.error).toHaveBeenCalledWith("Failed to check system permissions");
    expect(console.error).toHaveBeenCalledWith("[PERMISSIONS] Error refreshing permissions:", "mic check failed");
  });

  it("outside the desktop window nothing is checked or requested", async () => {
    const { result } = mount();
    await call(result, "refreshPermissions");
    await call(result, "requestMicrophonePermission");
    await call(result, "requestScreenRecordingPermission");
    expect(result.current.screenRecordingPermission).toBeNull();
    expect(result.current.microphonePermission).toBeNull();
    expect(toast.error).not.toHaveBeenCalled();
  });

  it.each([
    // host answer after the request, request made?, toast kind, text, needsRestart, pending flag
    [true, true, "success", "Screen recording permission is granted", false, null],
    [
      false,
      true,
      "info",
      "Please restart the app to complete screen recording permission setup after granting permission in System Settings",
      true,
      "true",
    ],
    [
      false,
      false,
      "error",
      "Permission request failed. Please enable screen recording permission manually in System Settings > Privacy & Security",
      false,
      null,
    ],
  ] as const)(
    "screen request answered %s (request made: %s) → %s toast",
    async (granted, made, kind, text, restart, pending) => {
      host({ screen: granted, requestScreen: made ? undefined : "reject" });
      const { result } = mount();
      await call(result, "requestScreenRecordingPermission");
      expect(result.current.screenRecordingPermission).toBe(granted);
      expect(result.current.needsRestart).toBe(restart);
      expect(result.current.loadingScreenPermission).toBe(false);
      expect(localStorage.getItem("pendingScreenPermission")).toBe(pending);
      const shown = vi.mocked(toast[kind]).mock.calls[0];
      expect(shown[0]).toBe(text);
      if (kind !== "success") expect(shown[1]).toEqual({ duration: 10000 });
    },
  );

  it("a restart waiting for a screen grant is cleared by a later check that reads granted", async () => {
    const { values } = host({ screen: false });
    const { result } = mount();
    await call(result, "requestScreenRecordingPermission");
    expect(result.current.needsRestart).toBe(true);
    values.screen = true;
    await call(result, "refreshPermissions");
    expect(result.current.needsRestart).toBe(false);
    expect(localStorage.getItem("pendingScreenPermission")).toBeNull();
  });

  it("a failing check after the screen request shows the request error", async () => {
    host({ screen: "reject" });
    const { result } = mount();
    await call(result, "requestScreenRecordingPermission");
    expect(toast.error).toHaveBeenCalledWith("Failed to request screen recording permission");
    expect(console.error).toHaveBeenCalledWith(
      "[PERMISSIONS] Fatal error in requestScreenRecording:",
      "screen check failed",
    );
    expect(result.current.loadingScreenPermission).toBe(false);
  });

  it.each([
    [true, "success", "Microphone permission granted"],
    [false, "error", "Microphone permission not granted, you may have to open your system settings."],
    ["reject", "error", "Failed to request microphone permission"],
  ] as const)("microphone request answered %s → %s toast", async (mic, kind, text) => {
    const { permissionCalls } = host({ mic });
    const { result } = mount();
    await call(result, "requestMicrophonePermission");
    expect(permissionCalls()).toEqual(["request_microphone_permission", "check_microphone_permission"]);
    expect(toast[kind]).toHaveBeenCalledWith(text);
    expect(result.current.loadingMicPermission).toBe(false);
    expect(result.current.microphonePermission).toBe(mic === "reject" ? null : mic);
  });
});

describe("PermissionsDialog", () => {
  function OpenButton() {
    const { showPermissionsDialog } = usePermissions();
    return <button onClick={() => void showPermissionsDialog()}>open</button>;
  }

  async function openDialog() {
    const user = userEvent.setup();
    render(
      <PermissionsProvider>
        <OpenButton />
      </PermissionsProvider>,
    );
    await user.click(screen.getByRole("button", { name: "open" }));
    const dialog = await screen.findByRole("dialog", { name: "Required Permissions" });
    return { user, dialog };
  }

  it("opens after a refresh and shows both rows; both missing shows the help and Request Access", async () => {
    const { permissionCalls } = host({ screen: false, mic: false });
    const { dialog } = await openDialog();
    expect(permissionCalls()).toEqual(["check_screen_recording_permission", "check_microphone_permission"]);
    const d = within(dialog);
    expect(d.getByText("Tesmors needs the following permissions to record your meeting:")).toBeInTheDocument();
    expect(d.getByText("Permission to access your microphone")).toBeInTheDocument();
    expect(d.getByText("Required for system audio recording")).toBeInTheDocument();
    expect(d.getAllByRole("button", { name: "Request Access" })).toHaveLength(2);
    expect(d.getByText("If Permission Prompts Don't Appear")).toBeInTheDocument();
    expect(d.getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "Open System Settings > Privacy & Security",
      "Select Microphone and/or Screen Recording",
      'Enable permissions for "Tesmors" app',
    ]);
    expect(d.getByRole("button", { name: "Request All Permissions" })).toBeEnabled();
  });

  it("Request All with the microphone granted requests only screen recording, then stays open when all are granted", async () => {
    const { values, permissionCalls, stub } = host({ screen: false, mic: true });
    const { user, dialog } = await openDialog();
    const d = within(dialog);
    expect(d.getByText("Granted")).toBeInTheDocument();
    stub.invoke.mockClear();
    values.screen = true;
    await user.click(d.getByRole("button", { name: "Request All Permissions" }));
    expect(permissionCalls()).toEqual([
      "request_screen_recording_permission",
      "check_screen_recording_permission",
      "check_screen_recording_permission",
      "check_microphone_permission",
    ]);
    expect(d.getAllByText("Granted")).toHaveLength(2);
    expect(d.queryByText("If Permission Prompts Don't Appear")).toBeNull();
    const done = d.getByRole("button", { name: "All Permissions Granted" });
    expect(done).toBeDisabled();
    // Drawn in full grey with the not-allowed cursor, not faded like other disabled buttons
    // (whose disabled classes take pointer events away, and with them the cursor).
    const classes = done.className.split(/\s+/);
    expect(classes).toEqual(expect.arrayContaining(["cursor-not-allowed", "bg-gray-100", "text-gray-400"]));
    expect(classes).not.toContain("disabled:opacity-50");
    expect(classes).not.toContain("disabled:pointer-events-none");
    expect(screen.getByRole("dialog")).toBeInTheDocument();
  });

  it("Request All asks for the microphone first, then screen recording", async () => {
    const { permissionCalls, stub } = host({ screen: false, mic: false });
    const { user, dialog } = await openDialog();
    stub.invoke.mockClear();
    await user.click(within(dialog).getByRole("button", { name: "Request All Permissions" }));
    const requests = permissionCalls().filter((cmd) => cmd.startsWith("request_"));
    expect(requests).toEqual(["request_microphone_permission", "request_screen_recording_permission"]);
  });

  it("a screen request left ungranted shows Restart Required; Refresh and Cancel", async () => {
    const { stub } = host({ screen: false, mic: true });
    const { user, dialog } = await openDialog();
    const d = within(dialog);
    await user.click(d.getByRole("button", { name: "Request Access" }));
    expect(d.getByText("Restart Required")).toBeInTheDocument();
    expect(d.getByText("Restart app to apply changes")).toBeInTheDocument();

    stub.invoke.mockClear();
    await user.click(d.getByRole("button", { name: "Refresh permissions" }));
    expect(stub.invoke).toHaveBeenCalledTimes(2);
    expect(toast.success).toHaveBeenCalledWith("Permissions refreshed");

    await user.click(d.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("before any answer both rows offer Request and the help is hidden", async () => {
    // Checks that fail leave both values unknown.
    host({ screen: "reject", mic: "reject" });
    const { dialog } = await openDialog();
    const d = within(dialog);
    expect(d.getAllByRole("button", { name: "Request" })).toHaveLength(2);
    expect(d.queryByText("If Permission Prompts Don't Appear")).toBeNull();
  });
});
