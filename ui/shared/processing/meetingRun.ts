// Where a run of one kept meeting begins, for the processing page and the background runs alike.
import type { RecordingData } from "@/shared/storage/keys";
import { ProcessingStep } from "./processing";
import type { ProcessingRun } from "./processingRun";
import { runRecordingBranch } from "./recordingBranch";
import { followLostStart, followTask, runServerStage } from "./serverStage";

export type Branch = "recording" | "upload";

export const branchOf = (record: RecordingData): Branch => (record.source === "upload" ? "upload" : "recording");

/** The record with the server task's id, or without one for null; either way no start is on its way. */
export function withTask(record: RecordingData, taskId: string | null): RecordingData {
  const next: RecordingData = { ...record };
  delete next.startSent;
  if (taskId) next.taskId = taskId;
  else delete next.taskId;
  return next;
}

/** The record with why its processing stopped; `final` when nothing can mend it. */
export function withFailure(record: RecordingData, failure: string, final = false): RecordingData {
  const next: RecordingData = { ...record, failure };
  if (final) next.failureFinal = true;
  else delete next.failureFinal;
  return next;
}

/** The record as a new run takes it: whatever stopped it before is tried anew. */
export function withoutFailure(record: RecordingData): RecordingData {
  const next: RecordingData = { ...record };
  delete next.failure;
  delete next.failureFinal;
  return next;
}

/** The record as it is kept while the start of its task is on its way. */
export function withStartSent(record: RecordingData): RecordingData {
  const next: RecordingData = { ...record, startSent: true };
  delete next.taskId;
  return next;
}

/**
 * Runs the meeting from where it stands: a task started before a reload or a restart is
 * followed rather than a second one started; a start sent before and never answered is
 * watched, not sent again; a recording from its merge; an upload from the server stage.
 */
export async function runMeeting(run: ProcessingRun, branch: Branch, record: RecordingData): Promise<void> {
  if (record.taskId && record.tesmorId) {
    run.setStep(ProcessingStep.TRANSCRIBING);
    console.log("Following the server task started before:", record.taskId);
    return followTask(run, record.tesmorId, record.taskId);
  }
  if (record.startSent && record.tesmorId) {
    run.setStep(ProcessingStep.TRANSCRIBING);
    console.log("A start of the server task was sent before and never answered:", record.tesmorId);
    return followLostStart(run, record.tesmorId);
  }
  if (branch === "recording") return runRecordingBranch(run, record);
  run.setStep(ProcessingStep.TRANSCRIBING);
  return runServerStage(run, record);
}
