"use client";

import { useEffect, useState } from "react";
import { isRecordingOrProcessing } from "@/shared/hooks/useRecordingState";
import { useRecordingContext } from "@/shared/providers/RecordingProvider";

export const RECORDING_POLL_MS = 5000;

const LOG = "[GenericTitleBar] ";

/**
 * Whether a recording or a processing run is going on, in this window or another: polled, and
 * set again whenever the provider's flags change; the latest wins.
 */
export function useRecordingActive(): boolean {
  const { isRecording, isProcessing } = useRecordingContext();
  const [recordingActive, setRecordingActive] = useState(isRecording || isProcessing);

  const [flags, setFlags] = useState({ isRecording, isProcessing });
  if (flags.isRecording !== isRecording || flags.isProcessing !== isProcessing) {
    setFlags({ isRecording, isProcessing });
    setRecordingActive(isRecording || isProcessing);
  }

  useEffect(() => {
    let mounted = true;
    const poll = async () => {
      try {
        const active = await isRecordingOrProcessing();
        if (mounted) setRecordingActive(active);
      } catch (error) {
        console.error(`${LOG}Error checking recording status:`, error);
      }
    };
    void poll();
    const interval = setInterval(() => void poll(), RECORDING_POLL_MS);
    return () => {
      mounted = false;
      clearInterval(interval);
    };
  }, []);

  return recordingActive;
}
