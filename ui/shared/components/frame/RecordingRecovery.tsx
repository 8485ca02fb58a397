"use client";

import { useEffect } from "react";
import { browserLocation } from "@/shared/lib/location";
import { PROCESSING_ROUTE, RECORDING_DATA_KEY } from "@/shared/storage/keys";

function removeRecordingData(): void {
  try {
    localStorage.removeItem(RECORDING_DATA_KEY);
  } catch (error) {
    console.error("Failed to remove recording data:", error);
  }
}

const nonEmpty = (value: unknown): boolean => typeof value === "string" && value.length > 0;

/** Resumes a finished recording that was not processed (e.g. after a restart). */
export function recoverRecording(): void {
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

  const record = (data ?? {}) as { title?: unknown; micFilePath?: unknown; sysFilePath?: unknown };
  if (
    typeof data === "object" &&
    nonEmpty(record.title) &&
    (nonEmpty(record.micFilePath) || nonEmpty(record.sysFilePath))
  ) {
    browserLocation.replace(PROCESSING_ROUTE);
  } else {
    console.log("Recording data found but appears invalid, cleaning up");
    removeRecordingData();
  }
}

export function RecordingRecovery() {
  useEffect(() => {
    recoverRecording();
  }, []);
  return null;
}
