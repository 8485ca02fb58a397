"use client";

import { useState, type ReactNode } from "react";
import {
  CheckCircleIcon,
  MicrophoneIcon,
  MonitorIcon,
  RefreshIcon,
  WarningTriangleIcon,
} from "@/shared/components/icons/icons";
import { Button } from "@/shared/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/shared/components/ui/dialog";
import { toast } from "@/shared/components/ui/toast";
import { cn } from "@/shared/lib/utils";
import { usePermissions, type PermissionValue } from "@/shared/providers/PermissionsContext";

export const PERMISSIONS_DIALOG_TEXT = {
  title: "Required Permissions",
  refresh: "Refresh permissions",
  intro: "Tesmors needs the following permissions to record your meeting:",
  micTitle: "Microphone",
  micLine: "Permission to access your microphone",
  screenTitle: "Screen Recording",
  screenLine: "Required for system audio recording",
  restartLine: "Restart app to apply changes",
  granted: "Granted",
  restartRequired: "Restart Required",
  requesting: "Requesting...",
  requestAccess: "Request Access",
  request: "Request",
  helpTitle: "If Permission Prompts Don't Appear",
  helpIntro:
    "If you don't see permission prompts, or if permissions were denied, you may need to enable them manually:",
  helpSteps: [
    "Open System Settings > Privacy & Security",
    "Select Microphone and/or Screen Recording",
    'Enable permissions for "Tesmors" app',
  ],
  cancel: "Cancel",
  requestAll: "Request All Permissions",
  allGranted: "All Permissions Granted",
  refreshed: "Permissions refreshed",
} as const;

const T = PERMISSIONS_DIALOG_TEXT;

export interface PermissionsDialogProps {
  isOpen: boolean;
  onCancel: () => void;
}

function requestLabel(value: PermissionValue, busy: boolean): string {
  if (busy) return T.requesting;
  return value === false ? T.requestAccess : T.request;
}

function Granted() {
  return (
    <span className="flex items-center gap-1 text-sm font-medium text-green-600">
      <CheckCircleIcon className="h-4 w-4" />
      {T.granted}
    </span>
  );
}

function PermissionRow({
  tile,
  icon,
  title,
  line,
  extra,
  children,
}: {
  tile: string;
  icon: ReactNode;
  title: string;
  line: string;
  extra?: ReactNode;
  children: ReactNode;
}) {
  return (
    <div className="flex items-center justify-between gap-3">
      <div className="flex items-center gap-3">
        <div className={cn("flex h-9 w-9 shrink-0 items-center justify-center rounded-md", tile)}>{icon}</div>
        <div>
          <p className="text-sm font-medium text-gray-800">{title}</p>
          <p className="text-xs text-gray-500">{line}</p>
          {extra}
        </div>
      </div>
      {children}
    </div>
  );
}

const requestButtonBase =
  "rounded-md border bg-white px-3 py-1 text-xs font-medium transition-colors disabled:cursor-not-allowed";

/** The Required Permissions dialog: both permissions, their requests and manual-setup help. */
export function PermissionsDialog({ isOpen, onCancel }: PermissionsDialogProps) {
  const {
    screenRecordingPermission,
    microphonePermission,
    loadingScreenPermission,
    loadingMicPermission,
    requestScreenRecordingPermission,
    requestMicrophonePermission,
    refreshPermissions,
    needsRestart,
  } = usePermissions();
  const [busy, setBusy] = useState(false);

  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    try {
      await action();
    } finally {
      setBusy(false);
    }
  };

  const refresh = () =>
    run(async () => {
      await refreshPermissions();
      toast.success(T.refreshed);
    });
  const requestMic = () =>
    run(async () => {
      await requestMicrophonePermission();
      await refreshPermissions();
    });
  const requestScreen = () =>
    run(async () => {
      await requestScreenRecordingPermission();
      await refreshPermissions();
    });
  const requestAll = () => {
    // What was missing when the button was pressed; the microphone first.
    const needMic = microphonePermission !== true;
    const needScreen = screenRecordingPermission !== true;
    return run(async () => {
      if (needMic) {
        await requestMicrophonePermission();
        await refreshPermissions();
      }
      if (needScreen) {
        await requestScreenRecordingPermission();
        await refreshPermissions();
      }
    });
  };

  const allGranted = microphonePermission === true && screenRecordingPermission === true;
  const showHelp = microphonePermission === false || screenRecordingPermission === false;
  const micBusy = loadingMicPermission || busy;
  const screenBusy = loadingScreenPermission || busy;

  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && onCancel()}>
      <DialogContent className="max-h-[90vh] w-full max-w-[28rem] gap-5 overflow-y-auto bg-white p-5 sm:max-w-[28rem]">
        <div className="flex items-center gap-2">
          <DialogTitle className="text-lg leading-7 font-medium text-gray-900">{T.title}</DialogTitle>
          <button
            type="button"
            title={T.refresh}
            aria-label={T.refresh}
            disabled={busy}
            onClick={refresh}
            className="rounded-full p-1 text-gray-400 transition-colors hover:bg-gray-100 hover:text-gray-600 disabled:cursor-not-allowed"
          >
            <RefreshIcon className={cn("h-4 w-4", busy && "animate-spin")} />
          </button>
        </div>

        <DialogDescription className="text-sm text-gray-500">{T.intro}</DialogDescription>

        <div className="flex flex-col gap-4">
          <PermissionRow
            tile="bg-purple-50"
            icon={<MicrophoneIcon className="h-5 w-5 text-purple-600" />}
            title={T.micTitle}
            line={T.micLine}
          >
            {microphonePermission === true ? (
              <Granted />
            ) : (
              <button
                type="button"
                disabled={micBusy}
                onClick={requestMic}
                className={cn(
                  requestButtonBase,
                  "border-purple-600 text-purple-600 hover:border-purple-700 hover:bg-purple-100 disabled:border-purple-400 disabled:text-purple-400 disabled:hover:bg-white",
                )}
              >
                {requestLabel(microphonePermission, micBusy)}
              </button>
            )}
          </PermissionRow>

          <div className="border-t border-gray-100 pt-4">
            <PermissionRow
              tile="bg-blue-50"
              icon={<MonitorIcon className="h-5 w-5 text-blue-600" />}
              title={T.screenTitle}
              line={T.screenLine}
              extra={needsRestart && <p className="text-xs font-medium text-amber-600">{T.restartLine}</p>}
            >
              {screenRecordingPermission === true ? (
                <Granted />
              ) : needsRestart ? (
                <span className="text-sm font-medium text-amber-600">{T.restartRequired}</span>
              ) : (
                <button
                  type="button"
                  disabled={screenBusy}
                  onClick={requestScreen}
                  className={cn(
                    requestButtonBase,
                    "border-blue-600 text-blue-600 hover:bg-blue-100 disabled:border-blue-400 disabled:text-blue-400 disabled:hover:bg-white",
                  )}
                >
                  {requestLabel(screenRecordingPermission, screenBusy)}
                </button>
              )}
            </PermissionRow>
          </div>
        </div>

        {showHelp && (
          <div role="note" className="rounded-[6px] bg-amber-50 p-3">
            <div className="flex items-center gap-2">
              <WarningTriangleIcon className="h-4 w-4 text-amber-800" />
              <h3 className="text-sm font-medium text-amber-800">{T.helpTitle}</h3>
            </div>
            <p className="mt-2 text-xs text-amber-700">{T.helpIntro}</p>
            <ol className="mt-1 list-decimal pl-5 text-xs text-amber-700">
              {T.helpSteps.map((step) => (
                <li key={step}>{step}</li>
              ))}
            </ol>
          </div>
        )}

        <div className="flex items-center justify-between border-t border-gray-100 pt-4">
          <Button variant="outline" disabled={busy} onClick={onCancel} className="bg-white hover:bg-gray-100">
            {T.cancel}
          </Button>
          <Button
            disabled={busy || allGranted}
            onClick={requestAll}
            className={cn(
              allGranted
                ? // Not faded like other disabled buttons, and it keeps pointer events for its cursor.
                  "cursor-not-allowed bg-gray-100 text-gray-400 disabled:pointer-events-auto disabled:opacity-100"
                : "bg-blue-600 text-white hover:bg-blue-700",
            )}
          >
            {busy ? T.requesting : allGranted ? T.allGranted : T.requestAll}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
