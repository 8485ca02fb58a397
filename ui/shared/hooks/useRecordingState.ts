"use client";

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { getTimerState } from "@/shared/appshell/host";
import { isNewTesmorScreen, PROCESSING_ROUTE } from "@/shared/config/routes";
import { browserLocation } from "@/shared/lib/location";
import { listKeptMeetings } from "@/shared/storage/handOver";
import {
  PROCESSING_IN_PROGRESS_KEY,
  RECORDING_DATA_KEY,
  RECORDING_IN_PROGRESS_KEY,
  UPLOAD_DATA_KEY,
} from "@/shared/storage/keys";

// Page-local announcements (they do not reach the other window).
export const RECORDING_STARTED_EVENT = "recording-started";
export const RECORDING_STOPPED_EVENT = "recording-stopped";
export const PROCESSING_STARTED_EVENT = "processing-started";
export const PROCESSING_STOPPED_EVENT = "processing-stopped";

const LOG = "[RecordingState] ";

export interface RecordingState {
  isRecording: boolean;
  isProcessing: boolean;
  startRecording: () => void;
  stopRecording: () => void;
  startProcessing: () => void;
  stopProcessing: () => void;
  checkBackendState: () => Promise<boolean>;
}

function writeFlag(key: string, value: boolean): void {
  try {
    localStorage.setItem(key, value ? "true" : "false");
  } catch (error) {
    console.error(`${LOG}Error saving ${key}:`, error);
  }
}

/**
 * True while a recording or a processing run is flagged, or the host timer runs.
 * A set flag answers without asking the host.
 */
export async function isRecordingOrProcessing(): Promise<boolean> {
  try {
    if (
      localStorage.getItem(RECORDING_IN_PROGRESS_KEY) === "true" ||
      localStorage.getItem(PROCESSING_IN_PROGRESS_KEY) === "true"
    ) {
      return true;
    }
  } catch (error) {
    console.error(`${LOG}Error checking state:`, error);
    return false;
  }
  try {
    return (await getTimerState()).is_recording === true;
  } catch (error) {
    console.error(`${LOG}Error checking backend recording state:`, error);
    return false;
  }
}

/** True on the recording, file upload and processing screens. */
export function isOnRecordingRoute(): boolean {
  if (typeof window === "undefined") return false;
  return isNewTesmorScreen(browserLocation.pathname());
}

/**
 * A set processing flag with nothing that could be processing: not on the
 * processing page, and no record stored for it to work on (one that is stored
 * may be processing in the other window, or be resumed at the next start).
 */
function processingFlagIsStale(): boolean {
  if (browserLocation.pathname().includes(PROCESSING_ROUTE)) return false;
  return (
    !localStorage.getItem(RECORDING_DATA_KEY) &&
    !localStorage.getItem(UPLOAD_DATA_KEY) &&
    listKeptMeetings().length === 0
  );
}

/** The stored recording and processing flags, kept in step across the page and with the host timer. */
export function useRecordingState(): RecordingState {
  const [isRecording, setIsRecording] = useState(false);
  const [isProcessing, setIsProcessing] = useState(false);
  const current = useRef({ isRecording: false, isProcessing: false });

  const setRecording = useCallback((value: boolean) => {
    current.current.isRecording = value;
    setIsRecording(value);
    writeFlag(RECORDING_IN_PROGRESS_KEY, value);
  }, []);

  const setProcessing = useCallback((value: boolean) => {
    current.current.isProcessing = value;
    setIsProcessing(value);
    writeFlag(PROCESSING_IN_PROGRESS_KEY, value);
  }, []);

  // Takes the host timer's answer when it differs from `local`.
  const reconcile = useCallback(
    (hostValue: boolean, local: boolean) => {
      if (hostValue === local) return;
      console.log(`${LOG}Backend recording state (${hostValue}) differs from local state (${local}). Updating.`);
      setRecording(hostValue);
    },
    [setRecording],
  );

  useEffect(() => {
    let mounted = true;
    let localRecording = false;
    try {
      const recording = localStorage.getItem(RECORDING_IN_PROGRESS_KEY);
      const processing = localStorage.getItem(PROCESSING_IN_PROGRESS_KEY);
      if (recording !== null) localRecording = recording === "true";
      let localProcessing = processing === "true";
      // The page that set it left by a full load (nothing unmounted it) or ended with the app.
      if (localProcessing && processingFlagIsStale()) {
        console.log(`${LOG}No processing runs, but the stored flag says so. Updating.`);
        localProcessing = false;
        writeFlag(PROCESSING_IN_PROGRESS_KEY, false);
      }
      current.current = { isRecording: localRecording, isProcessing: localProcessing };
      // Storage exists only in the window, not in the pre-rendered page: read it after mounting.
      // eslint-disable-next-line react-hooks/set-state-in-effect
      setIsRecording(localRecording);
      setIsProcessing(localProcessing);
    } catch (error) {
      console.error(`${LOG}Error initializing state:`, error);
    }

    getTimerState().then(
      (state) => {
        if (mounted) reconcile(state.is_recording === true, localRecording);
      },
      (error: unknown) => console.error(`${LOG}Error checking backend state:`, error),
    );

    const handlers: Array<[string, () => void]> = [
      [RECORDING_STARTED_EVENT, () => setRecording(true)],
      [RECORDING_STOPPED_EVENT, () => setRecording(false)],
      [PROCESSING_STARTED_EVENT, () => setProcessing(true)],
      [PROCESSING_STOPPED_EVENT, () => setProcessing(false)],
    ];
    for (const [name, handler] of handlers) window.addEventListener(name, handler);
    return () => {
      mounted = false;
      for (const [name, handler] of handlers) window.removeEventListener(name, handler);
    };
  }, [reconcile, setRecording, setProcessing]);

  const announce = useCallback((apply: (value: boolean) => void, value: boolean, event: string, line: string) => {
    apply(value);
    window.dispatchEvent(new Event(event));
    console.log(LOG + line);
  }, []);

  const startRecording = useCallback(
    () => announce(setRecording, true, RECORDING_STARTED_EVENT, "Recording started"),
    [announce, setRecording],
  );
  const stopRecording = useCallback(
    () => announce(setRecording, false, RECORDING_STOPPED_EVENT, "Recording stopped"),
    [announce, setRecording],
  );
  const startProcessing = useCallback(
    () => announce(setProcessing, true, PROCESSING_STARTED_EVENT, "Processing started"),
    [announce, setProcessing],
  );
  const stopProcessing = useCallback(
    () => announce(setProcessing, false, PROCESSING_STOPPED_EVENT, "Processing stopped"),
    [announce, setProcessing],
  );

  const checkBackendState = useCallback(async (): Promise<boolean> => {
    try {
      const state = await getTimerState();
      const hostRecording = state.is_recording === true;
      reconcile(hostRecording, current.current.isRecording);
      return hostRecording || current.current.isProcessing;
    } catch (error) {
      console.error(`${LOG}Error checking backend state:`, error);
      return current.current.isRecording || current.current.isProcessing;
    }
  }, [reconcile]);

  return useMemo(
    () => ({
      isRecording,
      isProcessing,
      startRecording,
      stopRecording,
      startProcessing,
      stopProcessing,
      checkBackendState,
    }),
    [isRecording, isProcessing, startRecording, stopRecording, startProcessing, stopProcessing, checkBackendState],
  );
}
