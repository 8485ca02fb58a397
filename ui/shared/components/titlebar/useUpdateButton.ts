"use client";

import { createElement, useEffect, useRef, useState } from "react";
import { WarningTriangleIcon } from "@/shared/components/icons/icons";
import { toast } from "@/shared/components/ui/toast";
import {
  requestUpdate,
  UPDATE_AVAILABLE_EVENT,
  UPDATE_NOT_AVAILABLE_EVENT,
  type UpdateAvailableDetail,
} from "@/shared/components/updater/updateEvents";
import { isOnRecordingRoute, isRecordingOrProcessing } from "@/shared/hooks/useRecordingState";
import { useRecordingContext } from "@/shared/providers/RecordingProvider";
import { LATEST_UPDATE_VERSION_KEY } from "@/shared/storage/keys";
import { UPDATE_BLOCKED, UPDATE_BLOCKED_DETAIL } from "./genericTitleBarText";

const LOG = "[GenericTitleBar] ";

function storedUpdateVersion(): string | null {
  try {
    return localStorage.getItem(LATEST_UPDATE_VERSION_KEY);
  } catch {
    return null;
  }
}

export interface UpdateButton {
  /** An update is announced and nothing records or processes. */
  visible: boolean;
  /** Asks the updater to install, unless a recording started meanwhile. */
  onUpdate: () => Promise<void>;
}

/** The announced update and the button that installs it, hidden while anything records. */
export function useUpdateButton(pathname: string | null, recordingActive: boolean): UpdateButton {
  const { isRecording, isProcessing } = useRecordingContext();
  const [announced, setAnnounced] = useState<{ version: string } | null>(null);

  // Read after awaits, where the render's values may be stale.
  const latest = useRef({ isRecording, isProcessing, recordingActive });
  useEffect(() => {
    latest.current = { isRecording, isProcessing, recordingActive };
  });

  useEffect(() => {
    const recheck = () => {
      console.log(`${LOG}Checking update status...`);
      const version = storedUpdateVersion();
      if (!version) {
        console.log(`${LOG}No available update version found in localStorage.`);
        setAnnounced(null);
      } else {
        console.log(`${LOG}Update available: ${version}`);
        setAnnounced({ version });
      }
    };
    const onAvailable = (event: Event) => {
      console.log(`${LOG}Received update-available event`);
      if (recordingActive || isOnRecordingRoute()) {
        console.log(`${LOG}Recording active, not showing update button`);
        return;
      }
      const detail = (event as CustomEvent<UpdateAvailableDetail | null>).detail;
      if (detail && typeof detail.version === "string") {
        console.log(`${LOG}Update version ${detail.version} available, recording: ${detail.isRecording}`);
        setAnnounced({ version: detail.version });
      } else {
        recheck();
      }
    };
    const onNotAvailable = () => {
      console.log(`${LOG}Received update-not-available event`);
      setAnnounced(null);
    };
    recheck();
    window.addEventListener(UPDATE_AVAILABLE_EVENT, onAvailable);
    window.addEventListener(UPDATE_NOT_AVAILABLE_EVENT, onNotAvailable);
    return () => {
      window.removeEventListener(UPDATE_AVAILABLE_EVENT, onAvailable);
      window.removeEventListener(UPDATE_NOT_AVAILABLE_EVENT, onNotAvailable);
    };
  }, [pathname, recordingActive]);

  const onUpdate = async () => {
    console.log(`${LOG}User requested update`);
    const busy = await isRecordingOrProcessing();
    const now = latest.current;
    if (busy || now.isRecording || now.isProcessing || now.recordingActive) {
      toast.warning(UPDATE_BLOCKED, {
        description: UPDATE_BLOCKED_DETAIL,
        icon: createElement(WarningTriangleIcon, { className: "h-4 w-4 text-amber-500" }),
        duration: 5000,
      });
      return;
    }
    requestUpdate();
  };

  const visible = announced !== null && !recordingActive && !isRecording && !isProcessing && !isOnRecordingRoute();
  return { visible, onUpdate };
}
