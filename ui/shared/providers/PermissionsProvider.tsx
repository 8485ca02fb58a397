"use client";

import { useCallback, useMemo, useRef, useState, type ReactNode } from "react";
import {
  checkMicrophonePermission,
  checkScreenRecordingPermission,
  isDesktop,
  requestMicrophonePermission as hostRequestMicrophone,
  requestScreenRecordingPermission as hostRequestScreenRecording,
} from "@/shared/appshell/host";
import { PermissionsDialog } from "@/shared/components/dialogs/PermissionsDialog";
import { toast } from "@/shared/components/ui/toast";
import { PENDING_SCREEN_PERMISSION_KEY } from "@/shared/storage/keys";
import {
  PermissionsContext,
  type PermissionSnapshot,
  type PermissionsContextValue,
  type PermissionValue,
} from "./PermissionsContext";

export const PERMISSIONS_CHECK_FAILED = "Failed to check system permissions";
export const SCREEN_PERMISSION_GRANTED = "Screen recording permission is granted";
export const SCREEN_PERMISSION_RESTART =
  "Please restart the app to complete screen recording permission setup after granting permission in System Settings";
export const SCREEN_PERMISSION_MANUAL =
  "Permission request failed. Please enable screen recording permission manually in System Settings > Privacy & Security";
export const SCREEN_PERMISSION_REQUEST_FAILED = "Failed to request screen recording permission";
export const MIC_PERMISSION_GRANTED = "Microphone permission granted";
export const MIC_PERMISSION_NOT_GRANTED =
  "Microphone permission not granted, you may have to open your system settings.";
export const MIC_PERMISSION_REQUEST_FAILED = "Failed to request microphone permission";
export const PERMISSION_TOAST_LONG_MS = 10000;

const LOG = "[PERMISSIONS] ";

function setPending(on: boolean): void {
  try {
    if (on) localStorage.setItem(PENDING_SCREEN_PERMISSION_KEY, "true");
    else localStorage.removeItem(PENDING_SCREEN_PERMISSION_KEY);
  } catch (error) {
    console.error(`${LOG}Failed to update ${PENDING_SCREEN_PERMISSION_KEY}:`, error);
  }
}

/**
 * Microphone and screen-recording permissions of this window, and the Required
 * Permissions dialog. Nothing is checked until someone asks.
 */
export function PermissionsProvider({ children }: { children: ReactNode }) {
  const [screenRecordingPermission, setScreen] = useState<PermissionValue>(null);
  const [microphonePermission, setMic] = useState<PermissionValue>(null);
  const [loadingScreenPermission, setLoadingScreen] = useState(false);
  const [loadingMicPermission, setLoadingMic] = useState(false);
  const [needsRestart, setNeedsRestartState] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  // The latest values, for callers that continue after an await.
  const latest = useRef<PermissionSnapshot>({
    screenRecordingPermission: null,
    microphonePermission: null,
    needsRestart: false,
  });

  const storeScreen = useCallback((value: boolean) => {
    latest.current.screenRecordingPermission = value;
    setScreen(value);
  }, []);
  const storeMic = useCallback((value: boolean) => {
    latest.current.microphonePermission = value;
    setMic(value);
  }, []);
  const setNeedsRestart = useCallback((value: boolean) => {
    latest.current.needsRestart = value;
    setNeedsRestartState(value);
  }, []);
  const snapshot = useCallback((): PermissionSnapshot => ({ ...latest.current }), []);

  const refreshPermissions = useCallback(async (): Promise<PermissionSnapshot> => {
    if (!isDesktop()) return snapshot();
    console.log(`${LOG}Refreshing all permissions`);
    try {
      const screen = (await checkScreenRecordingPermission()) === true;
      console.log(`${LOG}Screen recording permission:`, screen);
      storeScreen(screen);
      if (screen) {
        console.log(`${LOG}Screen recording permission is granted, clearing pending flag`);
        setPending(false);
        setNeedsRestart(false);
      }
      const mic = (await checkMicrophonePermission()) === true;
      console.log(`${LOG}Microphone permission:`, mic);
      storeMic(mic);
      if (!screen || !mic) console.log(`${LOG}Missing required permissions, should show dialog`);
    } catch (error) {
      console.error(`${LOG}Error refreshing permissions:`, error);
      toast.error(PERMISSIONS_CHECK_FAILED);
    }
    return snapshot();
  }, [snapshot, storeScreen, storeMic, setNeedsRestart]);

  const requestScreenRecordingPermission = useCallback(async (): Promise<void> => {
    if (!isDesktop()) return;
    setLoadingScreen(true);
    console.log(`${LOG}Requesting screen recording permission`);
    try {
      let requested: boolean;
      try {
        const result = await hostRequestScreenRecording();
        console.log(`${LOG}Screen recording permission request result:`, result);
        requested = true;
      } catch (error) {
        console.error(`${LOG}Error requesting screen recording permission:`, error);
        requested = false;
      }
      const granted = (await checkScreenRecordingPermission()) === true;
      console.log(`${LOG}Post-request permission check:`, granted);
      storeScreen(granted);
      if (granted) {
        toast.success(SCREEN_PERMISSION_GRANTED);
        setPending(false);
        setNeedsRestart(false);
      } else if (requested) {
        // A new grant applies only after the program restarts.
        setPending(true);
        setNeedsRestart(true);
        toast.info(SCREEN_PERMISSION_RESTART, { duration: PERMISSION_TOAST_LONG_MS });
      } else {
        toast.error(SCREEN_PERMISSION_MANUAL, { duration: PERMISSION_TOAST_LONG_MS });
      }
    } catch (error) {
      console.error(`${LOG}Fatal error in requestScreenRecording:`, error);
      toast.error(SCREEN_PERMISSION_REQUEST_FAILED);
    } finally {
      setLoadingScreen(false);
    }
  }, [storeScreen, setNeedsRestart]);

  const requestMicrophonePermission = useCallback(async (): Promise<void> => {
    if (!isDesktop()) return;
    setLoadingMic(true);
    console.log(`${LOG}Requesting microphone permission`);
    try {
      await hostRequestMicrophone();
      const granted = (await checkMicrophonePermission()) === true;
      console.log(`${LOG}Microphone permission after request:`, granted);
      storeMic(granted);
      if (granted) toast.success(MIC_PERMISSION_GRANTED);
      else toast.error(MIC_PERMISSION_NOT_GRANTED);
    } catch (error) {
      console.error(`${LOG}Error requesting microphone permission:`, error);
      toast.error(MIC_PERMISSION_REQUEST_FAILED);
    } finally {
      setLoadingMic(false);
    }
  }, [storeMic]);

  const showPermissionsDialog = useCallback(async (): Promise<void> => {
    await refreshPermissions();
    setDialogOpen(true);
  }, [refreshPermissions]);

  const value = useMemo<PermissionsContextValue>(
    () => ({
      screenRecordingPermission,
      microphonePermission,
      loadingScreenPermission,
      loadingMicPermission,
      requestScreenRecordingPermission,
      requestMicrophonePermission,
      refreshPermissions,
      needsRestart,
      showPermissionsDialog,
    }),
    [
      screenRecordingPermission,
      microphonePermission,
      loadingScreenPermission,
      loadingMicPermission,
      requestScreenRecordingPermission,
      requestMicrophonePermission,
      refreshPermissions,
      needsRestart,
      showPermissionsDialog,
    ],
  );

  return (
    <PermissionsContext.Provider value={value}>
      {children}
      <PermissionsDialog isOpen={dialogOpen} onCancel={() => setDialogOpen(false)} />
    </PermissionsContext.Provider>
  );
}
