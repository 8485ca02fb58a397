// The server stage: notes, name and audio saved, the server's task started and
// followed until it ends.
import { tesmorDetailHref } from "@/shared/config/routes";
import { errorMessage } from "@/shared/lib/errors";
import { browserLocation } from "@/shared/lib/location";
import { prepareAudio, uploadAudio } from "@/shared/services/audioUploader";
import {
  ServerUnreachableError,
  TaskStartUnconfirmedError,
  pollTaskStatus,
  startTesmorsTask,
  type TaskStatusResponse,
} from "@/shared/services/ServerApi";
import { mergeTesmorName, processedByServer, saveUserNotes, tesmorStored } from "@/shared/services/tesmorStore";
import { NOTES_LANGUAGE_KEY, TRANSCRIPT_LANGUAGE_KEY, type RecordingData } from "@/shared/storage/keys";
import { ProcessingStep, STEP_ADVANCE_THRESHOLD, TEXTS, nameForTitle } from "./processing";
import { STEP_PAUSE_MS, type ProcessingRun, type SignedInUser } from "./processingRun";
import { removeKeptMeeting } from "@/shared/storage/handOver";
import { NEW_TRACKER, judgePoll, type PollEvent } from "./taskPoll";
import { shownWhileSlow, untilReachable } from "./networkWait";

type User = NonNullable<SignedInUser>;

/** A task the server lost is replaced by itself this many times in one run; after that, Retry. */
export const TASK_REPLACEMENTS = 1;
/** While the fate of a start whose answer was lost is unknown, the tesmor is read this often. */
export const LOST_START_CHECK_MS = 5000;

/**
 * The meeting is done: the list shows it and the detail page opens. The record goes with its
 * task id still in it, so a record that could not be removed leads the next start to the
 * finished task, never to processing the meeting again.
 */
function finish(run: ProcessingRun, tesmorId: string): void {
  run.setStep(ProcessingStep.FINISHING_TOUCHES);
  removeKeptMeeting(tesmorId);
  run.complete();
  run.later(() => browserLocation.replace(tesmorDetailHref(tesmorId)), STEP_PAUSE_MS);
}

/**
 * Whether the server has already processed the meeting (then the run finishes here). A store
 * that cannot say counts as not processed: it was reached a moment before, and the start must
 * not wait on it for good.
 */
async function alreadyProcessed(run: ProcessingRun, tesmorId: string, user: User): Promise<boolean> {
  let done = false;
  try {
    done = await shownWhileSlow(run, processedByServer(tesmorId, user));
  } catch (failure) {
    console.error("Could not read whether the server processed the meeting:", failure);
  }
  if (done && run.alive()) {
    console.log("The server has already processed the meeting:", tesmorId);
    finish(run, tesmorId);
  }
  return done;
}

/** A run that finds a start sent before and never answered: watched as a lost one, never sent again. */
export async function followLostStart(run: ProcessingRun, tesmorId: string): Promise<void> {
  const current = run.user();
  if (!current) {
    run.showError(TEXTS.noUser);
    return;
  }
  await awaitLostStart(run, tesmorId, current);
}

/**
 * The start went out and its answer was lost: the server may be running the task, so it is
 * not sent again by itself. What the server writes for the tesmor tells: the run finishes
 * once it says processed; until then the error offers Retry, which starts anew.
 */
async function awaitLostStart(run: ProcessingRun, tesmorId: string, user: User): Promise<void> {
  run.wait(null);
  let told = false;
  const look = async (): Promise<void> => {
    let done = false;
    try {
      done = await processedByServer(tesmorId, user);
    } catch {
      // Logged by the store; looked at again.
    }
    if (!run.alive()) return;
    if (done) {
      console.log("The start whose answer was lost was taken, and the server processed the meeting:", tesmorId);
      run.showError(null);
      finish(run, tesmorId);
      return;
    }
    if (!told) {
      told = true;
      run.showError(TEXTS.startAnswerLost);
    }
    run.later(() => void look(), LOST_START_CHECK_MS);
  };
  await look();
}

/** Polls the task until it ends, or until its status cannot be had for a while. */
export async function followTask(run: ProcessingRun, tesmorId: string, taskId: string): Promise<void> {
  await follow(run, tesmorId, taskId, 0);
}

/** `replaced`: how many tasks the server lost in this run were replaced already. */
async function follow(run: ProcessingRun, tesmorId: string, taskId: string, replaced: number): Promise<void> {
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
    if (verdict.kind === "unknown") {
      // Following it again would only loop: the task is dropped, and a new one started.
      lost = true;
      stop?.();
      run.wait(null);
      run.setTask(null);
      if (replaced >= TASK_REPLACEMENTS) {
        run.showError(TEXTS.taskLost);
        return;
      }
      console.log("The server does not know the task; starting a new one:", taskId);
      void startTask(run, tesmorId, replaced + 1);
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
      finish(run, tesmorId);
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

/** The meeting's record could not be updated: what it would have to hold is not done. */
class RecordNotKeptError extends Error {
  constructor() {
    super(TEXTS.recordNotKept);
    this.name = "RecordNotKeptError";
  }
}

/** The run ended: nothing more of it may go out. */
class RunEndedError extends Error {}

/**
 * Starts the server's task for the tesmor, whose audio is stored, and follows it. A start that
 * never went out is tried again once the network is back; one whose answer was lost is not.
 * The meeting is marked before the start goes, so a run that ends before the answer comes (a
 * page load, a close) leaves the next one to watch for the task rather than start a second.
 */
async function startTask(run: ProcessingRun, tesmorId: string, replaced: number): Promise<void> {
  let sent = false;
  try {
    const current = run.user();
    if (!current) throw new Error(TEXTS.noUser);
    if ((await alreadyProcessed(run, tesmorId, current)) || !run.alive()) return;
    const transcriptLanguageCode = localStorage.getItem(TRANSCRIPT_LANGUAGE_KEY) ?? "en";
    const outputLanguageCode = localStorage.getItem(NOTES_LANGUAGE_KEY) ?? "en";
    const beforeSend = () => {
      if (!run.alive()) throw new RunEndedError();
      // Sent without the mark, a start that a reload cuts off would be sent again.
      if (!run.markStartSent()) throw new RecordNotKeptError();
      sent = true;
    };
    let response;
    try {
      response = await untilReachable(
        run,
        "Starting the server task",
        () =>
          startTesmorsTask(
            { currentUser: current },
            { userId: current.uid, tesmorDocumentId: tesmorId, transcriptLanguageCode, outputLanguageCode },
            beforeSend,
          ),
        unreachableServer,
      );
    } catch (failure) {
      if (!(failure instanceof TaskStartUnconfirmedError) || !run.alive()) throw failure;
      console.error("The answer to the task's start was lost:", failure);
      await awaitLostStart(run, tesmorId, current);
      return;
    }
    console.log("Server processing started:", response);
    const taskId = response?.handle?.id;
    if (!taskId) throw new Error(TEXTS.noTaskId);
    if (!run.alive()) return;
    // Not kept, the mark stays: a later run then watches for this task rather than start another.
    if (!run.setTask(taskId)) console.error("The task's id could not be kept with the meeting:", taskId);
    sent = false;
    await follow(run, tesmorId, taskId, replaced);
  } catch (failure) {
    if (!run.alive() || failure instanceof RunEndedError) return;
    // Answered before a task id was had: the server took nothing, and the mark goes.
    if (sent && !(failure instanceof TaskStartUnconfirmedError)) run.setTask(null);
    console.error("Error in server processing:", failure);
    run.showError(errorMessage(failure, TEXTS.serverFailed));
  }
}

export async function runServerStage(run: ProcessingRun, data: RecordingData): Promise<void> {
  let tesmorId: string;
  try {
    const current = run.user();
    if (!current) throw new Error(TEXTS.noUser);
    console.log("starting server processing with data:", data.title);
    if (!data.tesmorId) throw new Error(TEXTS.noTesmor);
    tesmorId = data.tesmorId;
    // Started again on a meeting the server has processed meanwhile: nothing of this run may
    // go over what it wrote, nor over what the user has edited since.
    if ((await alreadyProcessed(run, tesmorId, current)) || !run.alive()) return;
    // Kept on this machine first; the store gets them when it can. Each step checks that the
    // run is still on: nothing of a run that was left may be written after its leaving.
    await shownWhileSlow(run, saveUserNotes(tesmorId, data.notes ?? "", current));
    if (!run.alive()) return;
    await shownWhileSlow(run, mergeTesmorName(tesmorId, nameForTitle(data.title, new Date()), current));
    if (!run.alive()) return;
    console.log("Uploading audio to Firebase Storage...");
    if (!data.mergedAudioPath) throw new Error(TEXTS.noMergedAudio);
    const audioPath = data.mergedAudioPath;
    // The first conversion on a machine fetches FFmpeg, which waits for the network too.
    const audio = await untilReachable(run, "Conversion", () => prepareAudio(audioPath, tesmorId), undefined, {
      slowIsWait: false,
    });
    if (!run.alive()) return;
    await untilReachable(run, "Upload", () => uploadAudio(current.uid, tesmorId, audio));
    // Not the URL: it carries its access token.
    console.log("Audio uploaded successfully:", tesmorId);
    if (!run.alive()) return;
    // The server reads the document, the notes and the name: they must have reached the store.
    await shownWhileSlow(run, tesmorStored(tesmorId, current, { signal: run.signal }));
    if (!run.alive()) return;
  } catch (failure) {
    if (!run.alive()) return;
    console.error("Error in server processing:", failure);
    run.showError(errorMessage(failure, TEXTS.serverFailed));
    return;
  }
  await startTask(run, tesmorId, 0);
}
