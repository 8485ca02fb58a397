"use client";

import { useEffect, useRef } from "react";
import { currentWindowLabel, getTimerState } from "@/shared/appshell/host";
import { PROCESSING_ROUTE, processingHref } from "@/shared/config/routes";
import { browserLocation } from "@/shared/lib/location";
import { useAuth } from "@/shared/providers/AuthProvider";
import { tesmorExists } from "@/shared/services/tesmorStore";
import {
  adoptLegacyRecords,
  claimUnnamedRecords,
  legacyRecordFor,
  listKeptMeetings,
  parseRecordingData,
} from "@/shared/storage/handOver";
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
 * waits. `owns` tells whether the user's account holds a tesmor, for records that name no owner.
 */
export async function recoverRecording(
  uid: string | null,
  owns: (tesmorId: string) => Promise<boolean> = async () => false,
): Promise<void> {
  if (browserLocation.pathname().includes(PROCESSING_ROUTE)) return;
  adoptLegacyRecords();
  if (uid) await claimUnnamedRecords(uid, owns);
  // Moved on meanwhile (the store may take its time to answer).
  if (browserLocation.pathname().includes(PROCESSING_ROUTE)) return;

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
  // A record of the earlier form that could not be kept under its tesmor: processed as before,
  // by its owner only.
  if (stored) {
    // Checked above to be a record.
    const record = parseRecordingData(stored);
    if (!legacyRecordFor(record, uid)) {
      console.log("Recording data of another user found; it waits for them");
    } else {
      if (!record.inProgress || !(await meetingRecordingNow())) browserLocation.replace(PROCESSING_ROUTE);
      return;
    }
  }
  const cut = listKeptMeetings(uid).find((record) => record.inProgress && (record.micFilePath || record.sysFilePath));
  if (!cut || (await meetingRecordingNow())) return;
  browserLocation.replace(processingHref(cut.tesmorId));
}

/** The window whose page processes a recovered meeting; the mini window never does. */
const RECOVERING_WINDOW = "main";

export function RecordingRecovery() {
  const { user, loading } = useAuth();
  // The user whose meetings this page load already looked at.
  const recoveredFor = useRef<string | null>(null);
  const uid = user?.uid ?? null;
  // The user object of that uid now: a fresh token for the same user changes nothing here.
  const latest = useRef(user);
  useEffect(() => {
    latest.current = user;
  }, [user]);
  useEffect(() => {
    // Once per page load and signed-in user: a check made signed out (which only cleans up)
    // does not count, and a sign-in later in this page load (after another user's sign-out,
    // which is no full load) still recovers that user's meeting.
    if (loading || currentWindowLabel() !== RECOVERING_WINDOW) return;
    if (uid !== null && recoveredFor.current === uid) return;
    if (uid) recoveredFor.current = uid;
    void recoverRecording(uid, (tesmorId) => {
      const current = latest.current;
      return current && current.uid === uid ? tesmorExists(tesmorId, current) : Promise.resolve(false);
    });
  }, [loading, uid]);
  return null;
}
