"use client";

import { useEffect, useRef } from "react";
import { currentWindowLabel, getTimerState } from "@/shared/appshell/host";
import { PROCESSING_ROUTE } from "@/shared/config/routes";
import { browserLocation } from "@/shared/lib/location";
import { useAuth } from "@/shared/providers/AuthProvider";
import { RECORDING_DATA_KEY } from "@/shared/storage/keys";

function removeRecordingData(): void {
  try {
    localStorage.removeItem(RECORDING_DATA_KEY);
  } catch (error) {
    console.error("Failed to remove recording data:", error);
  }
}

const nonEmpty = (value: unknown): boolean => typeof value === "string" && value.length > 0;

/** True while this app's host timer runs: a record kept current by a meeting being recorded now. */
async function meetingRecordingNow(): Promise<boolean> {
  try {
    return (await getTimerState()).is_recording === true;
  } catch (error) {
    // Unknown: better to leave a running meeting alone than to take the window off it.
    console.error("Failed to read the timer state:", error);
    return true;
  }
}

/**
 * Resumes a recording that was not processed: one finished before a restart,
 * or one the app never finished (it ended while recording). An untitled
 * meeting is resumed too. Only for a signed-in user, whom processing needs;
 * otherwise the record waits.
 */
export async function recoverRecording(signedIn: boolean): Promise<void> {
  if (browserLocation.pathname().includes(PROCESSING_ROUTE)) return;

  let stored: string | null;
  try {
    stored = localStorage.getItem(RECORDING_DATA_KEY);
  } catch (error) {
    console.error("Failed to read recording data:", error);
    return;
  }
  if (!stored) return;

  let data: unknown;
  try {
    data = JSON.parse(stored);
  } catch {
    console.log("Recording data could not be parsed, cleaning up");
    removeRecordingData();
    return;
  }

  const record = (data ?? {}) as {
    title?: unknown;
    micFilePath?: unknown;
    sysFilePath?: unknown;
    inProgress?: unknown;
  };
  const valid =
    typeof data === "object" &&
    typeof record.title === "string" &&
    (nonEmpty(record.micFilePath) || nonEmpty(record.sysFilePath));
  if (!valid) {
    console.log("Recording data found but appears invalid, cleaning up");
    removeRecordingData();
    return;
  }
  if (!signedIn) {
    console.log("Recording data found; processing waits for a signed-in user");
    return;
  }
  if (record.inProgress === true && (await meetingRecordingNow())) return;
  browserLocation.replace(PROCESSING_ROUTE);
}

/** The window whose page processes a recovered meeting; the mini window never does. */
const RECOVERING_WINDOW = "main";

export function RecordingRecovery() {
  const { user, loading } = useAuth();
  const recovered = useRef(false);
  useEffect(() => {
    // Once per page load for a signed-in user: a check made signed out (which only cleans up)
    // does not count, so a sign-in later in this page load still recovers the meeting.
    if (loading || recovered.current || currentWindowLabel() !== RECOVERING_WINDOW) return;
    const signedIn = user !== null;
    if (signedIn) recovered.current = true;
    void recoverRecording(signedIn);
  }, [loading, user]);
  return null;
}
