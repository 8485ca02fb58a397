"use client";

import { useCallback } from "react";
import { toast } from "@/shared/components/ui/toast";
import { usePermissions } from "@/shared/providers/PermissionsContext";

export const RESTART_FOR_PERMISSIONS = "Please restart the app to use the new permissions";

/**
 * `checkPermissionsBeforeRecording` for a caller whose log lines start with
 * `logPrefix` (e.g. "[NewTesmorButton] "). It answers true when recording may go on;
 * otherwise it has shown the permissions dialog or the restart toast.
 */
export function usePermissionCheck(logPrefix: string): () => Promise<boolean> {
  const { screenRecordingPermission, microphonePermission, needsRestart, refreshPermissions, showPermissionsDialog } =
    usePermissions();

  return useCallback(async (): Promise<boolean> => {
    const log = (...parts: unknown[]) => console.log(`${logPrefix}${parts[0]}`, ...parts.slice(1));
    log("Permission check requested");
    log("Current permission states:", {
      screenRecordingPermission,
      microphonePermission,
      needsRestart,
    });

    let restartPending = needsRestart;
    if (screenRecordingPermission === false || microphonePermission === false) {
      log("Showing permissions dialog because permissions are explicitly denied");
      await showPermissionsDialog();
      return false;
    }
    if (screenRecordingPermission === null || microphonePermission === null) {
      log("Some permissions are not determined, refreshing");
      const after = await refreshPermissions();
      if (after.screenRecordingPermission !== true || after.microphonePermission !== true) {
        log("Still need permissions after refresh, showing dialog");
        await showPermissionsDialog();
        return false;
      }
      restartPending = after.needsRestart;
    }
    if (restartPending) {
      log("Restart needed");
      toast.info(RESTART_FOR_PERMISSIONS);
      return false;
    }
    log("All permissions are ok, proceeding");
    return true;
  }, [
    logPrefix,
    screenRecordingPermission,
    microphonePermission,
    needsRestart,
    refreshPermissions,
    showPermissionsDialog,
  ]);
}
