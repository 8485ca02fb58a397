// The server stage: notes, name and audio saved, the server's task started and
// followed until it ends.
import { tesmorDetailHref } from "@/shared/config/routes";
import { errorMessage } from "@/shared/lib/errors";
import { browserLocation } from "@/shared/lib/location";
import { isUploadUnreachable, prepareAudio, uploadAudio } from "@/shared/services/audioUploader";
import {
  ServerUnreachableError,
  pollTaskStatus,
  startTesmorsTask,
  type TaskStatusResponse,
} from "@/shared/services/ServerApi";
import { mergeTesmorName, saveUserNotes, tesmorStored } from "@/shared/services/tesmorStore";
import { NOTES_LANGUAGE_KEY, TRANSCRIPT_LANGUAGE_KEY, type RecordingData } from "@/shared/storage/keys";
import { ProcessingStep, STEP_ADVANCE_THRESHOLD, TEXTS, nameForTitle } from "./processing";
import { STEP_PAUSE_MS, type ProcessingRun } from "./processingRun";
import { removeKeptMeeting } from "@/shared/storage/handOver";
import { NEW_TRACKER, judgePoll, type PollEvent } from "./taskPoll";
import { shownWhileSlow, untilReachable } from "./networkWait";

/** Polls the task until it ends, or until its status cannot be had for a while. */
export async function followTask(run: ProcessingRun, tesmorId: string, taskId: string): Promise<void> {
  let tracker = NEW_TRACKER;
  let stop: (() => void) | null = null;
  let lost = false;

  const judge = (event: PollEvent) => {
    const judged = judgePoll(tracker, event);
    tracker = judged.tracker;
    return judged.verdict;
  };

  const onFailure = (failure: Error) => {
    if (!run.alive()) return;
    const verdict = judge({ failure });
    if (verdict.kind === "ignored") return;
    console.error("Error polling for task status:", failure);
    if (verdict.kind === "waiting") run.wait(TEXTS.waitingForNetwork);
    if (verdict.kind === "lost") {
      lost = true;
      stop?.();
      run.showError(verdict.message);
    }
  };

  const onStatus = (status: TaskStatusResponse) => {
    if (!run.alive()) return;
    const verdict = judge({ status });
    if (verdict.kind === "ignored") return;
    console.log("Task status update:", status);
    run.wait(null);
    const current = run.step();
    if (current >= ProcessingStep.TRANSCRIBING && current <= ProcessingStep.TAKING_NOTES) {
      if (run.random() > STEP_ADVANCE_THRESHOLD) run.setStep(current + 1);
    }
    if (verdict.kind === "completed") {
      run.setTask(null);
      run.setStep(ProcessingStep.FINISHING_TOUCHES);
      removeKeptMeeting(tesmorId);
      run.complete();
      run.later(() => browserLocation.replace(tesmorDetailHref(tesmorId)), STEP_PAUSE_MS);
    } else if (verdict.kind === "failed") {
      run.setTask(null);
      run.showError(verdict.message);
    }
  };

  stop = await pollTaskStatus(taskId, onStatus, onFailure);
  if (run.alive() && !lost) run.keepPoll(stop);
  else stop();
}

const unreachableServer = (failure: unknown) => failure instanceof ServerUnreachableError;

export async function runServerStage(run: ProcessingRun, data: RecordingData): Promise<void> {
  try {
    const current = run.user();
    if (!current) throw new Error(TEXTS.noUser);
    console.log("starting server processing with data:", data.title);
    const tesmorId = data.tesmorId;
    if (!tesmorId) throw new Error(TEXTS.noTesmor);
    // Kept on this machine first; the store gets them when it can. Each step checks that the
    // run is still on: nothing of a run that was left may be written after its leaving.
    await shownWhileSlow(run, saveUserNotes(tesmorId, data.notes ?? "", current));
    if (!run.alive()) return;
    await shownWhileSlow(run, mergeTesmorName(tesmorId, nameForTitle(data.title, new Date()), current));
    if (!run.alive()) return;
    console.log("Uploading audio to Firebase Storage...");
    if (!data.mergedAudioPath) throw new Error(TEXTS.noMergedAudio);
    const audio = await prepareAudio(data.mergedAudioPath, tesmorId);
    if (!run.alive()) return;
    await untilReachable(run, "Upload", () => uploadAudio(current.uid, tesmorId, audio), isUploadUnreachable);
    // Not the URL: it carries its access token.
    console.log("Audio uploaded successfully:", tesmorId);
    if (!run.alive()) return;
    // The server reads the document, the notes and the name: they must have reached the store.
    await shownWhileSlow(run, tesmorStored(tesmorId, current, { signal: run.signal }));
    if (!run.alive()) return;
    const transcriptLanguageCode = localStorage.getItem(TRANSCRIPT_LANGUAGE_KEY) ?? "en";
    const outputLanguageCode = localStorage.getItem(NOTES_LANGUAGE_KEY) ?? "en";
    const response = await untilReachable(
      run,
      "Starting the server task",
      () =>
        startTesmorsTask(
          { currentUser: current },
          { userId: current.uid, tesmorDocumentId: tesmorId, transcriptLanguageCode, outputLanguageCode },
        ),
      unreachableServer,
    );
    console.log("Server processing started:", response);
    const taskId = response?.handle?.id;
    if (!taskId) throw new Error(TEXTS.noTaskId);
    if (!run.alive()) return;
    run.setTask(taskId);
    await followTask(run, tesmorId, taskId);
  } catch (failure) {
    if (!run.alive()) return;
    console.error("Error in server processing:", failure);
    run.showError(errorMessage(failure, TEXTS.serverFailed));
  }
}
