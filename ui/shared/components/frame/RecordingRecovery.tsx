"use client";

import { useEffect, useRef } from "react";
import { currentWindowLabel, getTimerState } from "@/shared/appshell/host";
import { PROCESSING_ROUTE, processingHref } from "@/shared/config/routes";
import { browserLocation } from "@/shared/lib/location";
import { useAuth } from "@/shared/providers/AuthProvider";
import { adoptLegacyRecords, listKeptMeetings } from "@/shared/storage/handOver";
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
 * After a restart: a meeting of the signed-in user that the app never finished (it ended while
 * recording) is shown processing. Finished meetings that wait are processed in the background
 * (`KeptMeetingsRunner`). Another user's meetings wait for their owner; signed out, everything
 * waits.
 */
export async function recoverRecording(uid: string | null): Promise<void> {
  if (browserLocation.pathname().includes(PROCESSING_ROUTE)) return;
  if (uid) adoptLegacyRecords(uid);

  let stored: string | null;
  try {
    stored = localStorage.getItem(RECORDING_DATA_KEY);
  } catch (error) {
    console.error("Failed to read recording data:", error);
    return;
  }
  if (stored) {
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
  }
  if (!uid) {
    if (stored || listKeptMeetings().length > 0)
      console.log("Recording data found; processing waits for a signed-in user");
    return;
  }
  // A record of the earlier form that could not be kept under its tesmor: processed as before.
  if (stored) {
    const live = (JSON.parse(stored) as { inProgress?: unknown }).inProgress === true;
    if (!live || !(await meetingRecordingNow())) browserLocation.replace(PROCESSING_ROUTE);
    return;
  }
  const cut = listKeptMeetings(uid).find((record) => record.inProgress && (record.micFilePath || record.sysFilePath));
  if (!cut || (await meetingRecordingNow())) return;
  browserLocation.replace(processingHref(cut.tesmorId));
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
    if (user) recovered.current = true;
    void recoverRecording(user?.uid ?? null);
  }, [loading, user]);
  return null;
}
