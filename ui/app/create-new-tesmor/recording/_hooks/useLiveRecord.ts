"use client";

import { useEffect } from "react";
import { storeRecordingData } from "@/shared/storage/handOver";
import type { RecordingData } from "@/shared/storage/keys";
import { recordingDateLine } from "../_lib/recordingText";
import type { MeetingSnapshot } from "./useMeetingRecorder";

export interface LiveFields {
  title: string;
  notes: string;
  formattedTime: string;
  /** The uid of the user recording it. */
  owner?: string;
}

/** The record of a meeting still being recorded, as a restart after a crash finds it. */
export function liveRecord(fields: LiveFields, meeting: MeetingSnapshot, now: Date): RecordingData {
  return {
    title: fields.title,
    notes: fields.notes,
    micFilePath: meeting.micFilePath,
    sysFilePath: meeting.sysFilePath,
    recordingDate: recordingDateLine(now),
    recordingDuration: fields.formattedTime,
    tesmorId: meeting.tesmorId,
    inProgress: true,
    ...(fields.owner ? { owner: fields.owner } : {}),
  };
}

/**
 * While `active` (both recordings running, Finish not pressed), keeps the
 * stored record current with every change of the title, the notes and the
 * time, so a meeting the app never finishes is still found at the next start.
 */
export function useLiveRecord(active: boolean, fields: LiveFields, meeting: (now: number) => MeetingSnapshot): void {
  const { title, notes, formattedTime, owner } = fields;
  useEffect(() => {
    if (!active) return;
    const now = Date.now();
    storeRecordingData(liveRecord({ title, notes, formattedTime, owner }, meeting(now), new Date(now)), "recording");
  }, [active, title, notes, formattedTime, owner, meeting]);
}
