"use client";

import { useEffect, useState } from "react";
import { KEPT_MEETINGS_CHANGED_EVENT, RUNNER_IDLE_MS } from "@/shared/processing/keptMeetingsRunner";
import { listKeptMeetings } from "@/shared/storage/handOver";
import type { RecordingData } from "@/shared/storage/keys";

/** A meeting that waits for processing, as the home list shows it. */
export interface KeptMeeting {
  tesmorId: string;
  title: string;
  recordingDate: string;
  stopped: boolean;
  /** Why processing stopped for good (nothing can mend it); null otherwise. */
  stoppedFor: string | null;
}

function read(uid: string): KeptMeeting[] {
  return listKeptMeetings(uid)
    .filter((record): record is RecordingData & { tesmorId: string } => !!record.tesmorId && !record.inProgress)
    .map((record) => ({
      tesmorId: record.tesmorId,
      title: record.title,
      recordingDate: record.recordingDate,
      stopped: !!record.failure,
      stoppedFor: record.failure && record.failureFinal ? record.failure : null,
    }));
}

const same = (a: KeptMeeting[], b: KeptMeeting[]) => JSON.stringify(a) === JSON.stringify(b);

/** The user's meetings kept on this machine until they are processed, oldest first, kept current. */
export function useKeptMeetings(uid: string | null): KeptMeeting[] {
  const [meetings, setMeetings] = useState<KeptMeeting[]>([]);
  useEffect(() => {
    const refresh = () => {
      const next = uid ? read(uid) : [];
      setMeetings((shown) => (same(shown, next) ? shown : next));
    };
    refresh();
    // The runner tells this window; the other window's writes come as storage events.
    window.addEventListener(KEPT_MEETINGS_CHANGED_EVENT, refresh);
    window.addEventListener("storage", refresh);
    const timer = setInterval(refresh, RUNNER_IDLE_MS);
    return () => {
      window.removeEventListener(KEPT_MEETINGS_CHANGED_EVENT, refresh);
      window.removeEventListener("storage", refresh);
      clearInterval(timer);
    };
  }, [uid]);
  return meetings;
}
