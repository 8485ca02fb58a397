"use client";

// The permissions context and its hook, apart from the provider so that the dialog the
// provider renders can read them without importing the provider.
import { createContext, useContext } from "react";

export const PERMISSIONS_CONTEXT_MISSING = "usePermissions must be used within a PermissionsProvider";

/** null: not determined yet. */
export type PermissionValue = boolean | null;

/** What the provider knows after an operation; the values it read last. */
export interface PermissionSnapshot {
  screenRecordingPermission: PermissionValue;
  microphonePermission: PermissionValue;
  needsRestart: boolean;
}

export interface PermissionsContextValue {
  screenRecordingPermission: PermissionValue;
  microphonePermission: PermissionValue;
  loadingScreenPermission: boolean;
  loadingMicPermission: boolean;
  requestScreenRecordingPermission: () => Promise<void>;
  requestMicrophonePermission: () => Promise<void>;
  refreshPermissions: () => Promise<PermissionSnapshot>;
  needsRestart: boolean;
  showPermissionsDialog: () => Promise<void>;
}

export const PermissionsContext = createContext<PermissionsContextValue | null>(null);

export function usePermissions(): PermissionsContextValue {
  const value = useContext(PermissionsContext);
  if (!value) throw new Error(PERMISSIONS_CONTEXT_MISSING);
  return value;
}
