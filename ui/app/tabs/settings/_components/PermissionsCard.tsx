"use client";

import { CheckCircleIcon, MicrophoneIcon, MonitorIcon, RefreshIcon } from "@/shared/components/icons/icons";
import { cn } from "@/shared/lib/utils";
import { usePermissions, type PermissionValue } from "@/shared/providers/PermissionsContext";
import { SETTINGS_TEXTS as T } from "../_lib/settingsText";
import { XCircleIcon } from "./icons";
import { SettingsCard, SettingsRow } from "./SettingsCard";

function Status({ value }: { value: PermissionValue }) {
  if (value === null) return <span className="text-sm text-gray-500">{T.checking}</span>;
  return value ? (
    <span className="flex items-center gap-1 text-sm text-green-600">
      <CheckCircleIcon className="h-5 w-5" />
      {T.granted}
    </span>
  ) : (
    <span className="flex items-center gap-1 text-sm text-red-600">
      <XCircleIcon className="h-5 w-5" />
      {T.notGranted}
    </span>
  );
}

const COLOURS = {
  blue: { requesting: "bg-blue-100 text-blue-400", ready: "bg-blue-600 text-white hover:bg-blue-700" },
  purple: { requesting: "bg-purple-100 text-purple-400", ready: "bg-purple-600 text-white hover:bg-purple-700" },
} as const;

function RequestButton({
  label,
  colour,
  requesting,
  blocked,
  onClick,
}: {
  label: string;
  colour: keyof typeof COLOURS;
  requesting: boolean;
  /** Granted, or waiting for a restart. */
  blocked: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={requesting || blocked}
      className={cn(
        "rounded-lg px-4 py-2 text-sm font-medium transition-colors",
        blocked
          ? "cursor-not-allowed bg-gray-100 text-gray-400"
          : requesting
            ? COLOURS[colour].requesting
            : COLOURS[colour].ready,
      )}
    >
      {label}
    </button>
  );
}

export function PermissionsCard() {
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

  const screenLabel = loadingScreenPermission
    ? T.requesting
    : needsRestart
      ? T.restartRequired
      : screenRecordingPermission
        ? T.granted
        : T.requestPermission;
  const micLabel = loadingMicPermission ? T.requesting : microphonePermission ? T.granted : T.requestPermission;

  return (
    <SettingsCard
      title={T.permissionsCard}
      action={
        <button
          type="button"
          onClick={() => void refreshPermissions().catch(() => {})}
          className="flex items-center gap-1 text-sm text-gray-500 hover:text-gray-700"
        >
          <RefreshIcon className="h-4 w-4" />
          {T.refresh}
        </button>
      }
    >
      <SettingsRow
        icon={MonitorIcon}
        tile="blue"
        title={T.screenTitle}
        line={T.screenLine}
        extra={
          <>
            <p className="mt-1 text-xs text-gray-500">{T.screenNote}</p>
            {needsRestart && <p className="mt-1 text-xs font-medium text-amber-600">{T.screenRestartLine}</p>}
          </>
        }
      >
        <Status value={screenRecordingPermission} />
        <RequestButton
          label={screenLabel}
          colour="blue"
          requesting={loadingScreenPermission}
          blocked={screenRecordingPermission === true || needsRestart}
          onClick={() => void requestScreenRecordingPermission()}
        />
      </SettingsRow>
      <SettingsRow icon={MicrophoneIcon} tile="purple" title={T.micTitle} line={T.micLine}>
        <Status value={microphonePermission} />
        <RequestButton
          label={micLabel}
          colour="purple"
          requesting={loadingMicPermission}
          blocked={microphonePermission === true}
          onClick={() => void requestMicrophonePermission()}
        />
      </SettingsRow>
    </SettingsCard>
  );
}
