import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { toast } from "@/shared/components/ui/toast";
import { usePermissions, type PermissionsContextValue } from "@/shared/providers/PermissionsContext";
import { usePermissionCheck } from "./usePermissionCheck";

vi.mock("@/shared/providers/PermissionsContext", () => ({ usePermissions: vi.fn() }));
vi.mock("@/shared/components/ui/toast", () => ({ toast: { info: vi.fn() } }));

type V = boolean | null;

function provider(screen: V, mic: V, needsRestart: boolean, afterRefresh?: [V, V, boolean]) {
  const value = {
    screenRecordingPermission: screen,
    microphonePermission: mic,
    needsRestart,
    refreshPermissions: vi.fn(async () => {
      const [s, m, r] = afterRefresh ?? [screen, mic, needsRestart];
      return { screenRecordingPermission: s, microphonePermission: m, needsRestart: r };
    }),
    showPermissionsDialog: vi.fn(async () => {}),
  };
  vi.mocked(usePermissions).mockReturnValue(value as unknown as PermissionsContextValue);
  return value;
}

async function check(prefix = "[UpcomingMeetingItem] ") {
  const { result } = renderHook(() => usePermissionCheck(prefix));
  let answer: boolean | undefined;
  await act(async () => {
    answer = await result.current();
  });
  return answer;
}

beforeEach(() => {
  vi.mocked(toast.info).mockClear();
  vi.spyOn(console, "log").mockImplementation(() => {});
});

describe("checkPermissionsBeforeRecording", () => {
  it.each([
    // screen, mic, restart, after refresh, answer, refreshed, dialog, toast
    [true, true, false, undefined, true, false, false, false],
    [true, false, false, undefined, false, false, true, false],
    [false, null, false, undefined, false, false, true, false],
    [null, null, false, [true, true, false], true, true, false, false],
    [null, true, false, [null, true, false], false, true, true, false],
    [null, null, false, [true, false, false], false, true, true, false],
    [true, true, true, undefined, false, false, false, true],
    [null, true, true, [true, true, false], true, true, false, false],
  ] as const)(
    "screen %s, mic %s, restart %s (refresh → %j): %s",
    async (screen, mic, restart, after, answer, refreshed, dialog, restartToast) => {
      const p = provider(screen, mic, restart, after as [V, V, boolean] | undefined);
      expect(await check()).toBe(answer);
      expect(p.refreshPermissions).toHaveBeenCalledTimes(refreshed ? 1 : 0);
      expect(p.showPermissionsDialog).toHaveBeenCalledTimes(dialog ? 1 : 0);
      if (restartToast) expect(toast.info).toHaveBeenCalledWith("Please restart the app to use the new permissions");
      else expect(toast.info).not.toHaveBeenCalled();
    },
  );

  it("prefixes its lines with the caller's name", async () => {
    provider(true, true, false);
    await check("[NewTesmorButton] ");
    expect(console.log).toHaveBeenCalledWith("[NewTesmorButton] Permission check requested");
    expect(console.log).toHaveBeenCalledWith("[NewTesmorButton] Current permission states:", {
      screenRecordingPermission: true,
      microphonePermission: true,
      needsRestart: false,
    });
    expect(console.log).toHaveBeenCalledWith("[NewTesmorButton] All permissions are ok, proceeding");
  });
});
