// Processes the signed-in user's kept meetings in the background, one at a time, in the order
// they were finished, through the same stages as the processing page. It runs in the main
// window, on every page but the processing page (which runs its own meeting), so no meeting is
// ever run twice at once.
import { processedByServer } from "@/shared/services/tesmorStore";
import { listKeptMeetings, readKeptMeeting, removeKeptMeeting, updateKeptMeeting } from "@/shared/storage/handOver";
import type { RecordingData } from "@/shared/storage/keys";
import { branchOf, runMeeting, withFailure, withStartSent, withTask } from "./meetingRun";
import { ProcessingStep, TEXTS } from "./processing";
import type { ProcessingRun, SignedInUser } from "./processingRun";
import { LOST_START_CHECK_MS } from "./serverStage";

/** Told on the page's window whenever a kept meeting is processed or stops short. */
export const KEPT_MEETINGS_CHANGED_EVENT = "kept-meetings-changed";

/** How often the runner looks for work while there is none, and checks that its meeting is still kept. */
export const RUNNER_IDLE_MS = 3000;

const LOG = "[KeptMeetings] ";

type User = NonNullable<SignedInUser>;

/** A start of its task went out and was never answered: the server may be running it. */
const startLost = (record: RecordingData) => !!record.startSent && !record.taskId;

/**
 * The next meeting to run: the oldest finished one not stopped short. A meeting still marked as
 * recording is either being recorded now or was cut off by an ended app; the latter is shown on
 * the processing page at the next start (`RecordingRecovery`), never taken here as well. One
 * whose start was lost is only watched (`watchLostStarts`); one that stopped short in this
 * runner (`skipped`) without its record saying so is not taken again.
 */
function nextMeeting(uid: string, skipped: ReadonlySet<string>): RecordingData | null {
  return (
    listKeptMeetings(uid).find(
      (record) =>
        record.tesmorId && !record.failure && !record.inProgress && !startLost(record) && !skipped.has(record.tesmorId),
    ) ?? null
  );
}

/**
 * Looks, each at most once in LOST_START_CHECK_MS, whether the server has processed the
 * meetings whose start was lost; one it has is done and forgotten. None is started again by
 * itself: opened, the processing page watches it too, and Retry there starts it anew.
 */
async function watchLostStarts(user: User, looked: Map<string, number>, stopped: () => boolean): Promise<void> {
  for (const record of listKeptMeetings(user.uid)) {
    const tesmorId = record.tesmorId;
    if (!tesmorId || !startLost(record)) continue;
    const now = Date.now();
    if (now - (looked.get(tesmorId) ?? -Infinity) < LOST_START_CHECK_MS) continue;
    looked.set(tesmorId, now);
    let done = false;
    try {
      done = await processedByServer(tesmorId, user);
    } catch {
      // Logged by the store; looked at again.
    }
    if (stopped()) return;
    if (done) {
      console.log(`${LOG}The server processed ${tesmorId}, whose start's answer was lost`);
      removeKeptMeeting(tesmorId);
      looked.delete(tesmorId);
      told();
    }
  }
}

const told = () => window.dispatchEvent(new Event(KEPT_MEETINGS_CHANGED_EVENT));

/** The meeting's kept record; undefined when storage cannot say. */
function readKept(tesmorId: string): RecordingData | null | undefined {
  try {
    return readKeptMeeting(tesmorId);
  } catch {
    return undefined;
  }
}

/** Runs one meeting until it completes, stops short, is no longer kept, or the runner stops. */
function runOne(
  user: User,
  record: RecordingData,
  stopped: () => boolean,
  started: (stop: () => void) => void,
  notKept: (tesmorId: string) => void,
): Promise<void> {
  const tesmorId = record.tesmorId as string;
  let held = record;
  let step: number = ProcessingStep.PROCESSING_AUDIO;
  let taskId = record.taskId ?? null;
  let done = false;
  const abort = new AbortController();
  const polls: Array<() => void> = [];
  const timers: Array<ReturnType<typeof setTimeout>> = [];
  let end!: () => void;
  const ended = new Promise<void>((resolve) => (end = resolve));

  const finish = () => {
    if (done) return;
    done = true;
    abort.abort();
    for (const stop of polls.splice(0)) stop();
    for (const timer of timers.splice(0)) clearTimeout(timer);
    clearInterval(watch);
    told();
    end();
  };
  const alive = () => !done && !stopped();
  // Gone meanwhile (dropped, or processed elsewhere), or the runner stopped: this run ends.
  const watch = setInterval(() => {
    if (stopped() || readKept(tesmorId) === null) finish();
  }, RUNNER_IDLE_MS);

  const run: ProcessingRun = {
    alive,
    signal: abort.signal,
    user: () => user,
    step: () => step,
    setStep: (value) => {
      if (alive()) step = value;
    },
    showError: (text, final) => {
      if (!alive() || text === null) return;
      console.error(`${LOG}Processing of ${tesmorId} stopped:`, text);
      // The start went out unanswered: not stopped, only watched from now on.
      if (startLost(held)) {
        finish();
        return;
      }
      // Kept, with why: opened, the processing page shows it (and offers Retry unless final).
      if (!updateKeptMeeting(withFailure(held, text, final), "failed") && readKept(tesmorId)) notKept(tesmorId);
      finish();
    },
    wait: (text) => {
      if (alive() && text) console.log(`${LOG}${tesmorId}: ${text}`);
    },
    holdRecord: (data) => {
      if (alive()) held = data;
    },
    // Nothing of a finished run goes on: its move to the detail page is the processing page's alone.
    complete: () => {
      console.log(`${LOG}Processed ${tesmorId}`);
      finish();
    },
    later: (action, ms) => {
      timers.push(setTimeout(() => alive() && action(), ms));
    },
    keepPoll: (stop) => {
      if (alive()) polls.push(stop);
      else stop();
    },
    task: () => taskId,
    setTask: (id) => {
      if (!alive()) return false;
      taskId = id;
      held = withTask(held, id);
      return updateKeptMeeting(held, "task");
    },
    markStartSent: () => {
      if (!alive()) return false;
      held = withStartSent(held);
      return updateKeptMeeting(held, "start sent");
    },
    random: Math.random,
  };
  console.log(`${LOG}Processing ${tesmorId} in the background`);
  started(finish);
  runMeeting(run, branchOf(record), record).catch((failure: unknown) => {
    console.error(`${LOG}Processing of ${tesmorId} failed:`, failure);
    run.showError(failure instanceof Error ? failure.message : String(failure));
  });
  return ended;
}

/**
 * Starts the runner for the user; answers its stop. `tell` shows the user what they must know
 * (a meeting that stopped short and could not be kept so).
 */
export function startKeptMeetingsRunner(user: User, tell: (text: string) => void = () => {}): () => void {
  let stopped = false;
  // Stopped short, with a record that could not say so: not taken again while this runner lives.
  const skipped = new Set<string>();
  const looked = new Map<string, number>();
  const notKept = (tesmorId: string) => {
    skipped.add(tesmorId);
    tell(TEXTS.failureNotKept);
  };
  let wake: (() => void) | null = null;
  let stopCurrent: (() => void) | null = null;
  const idle = () =>
    new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, RUNNER_IDLE_MS);
      wake = () => {
        clearTimeout(timer);
        resolve();
      };
    });
  void (async () => {
    while (!stopped) {
      await watchLostStarts(user, looked, () => stopped);
      const next = stopped ? null : nextMeeting(user.uid, skipped);
      if (stopped) break;
      if (next)
        await runOne(
          user,
          next,
          () => stopped,
          (stop) => (stopCurrent = stop),
          notKept,
        );
      else await idle();
    }
  })();
  return () => {
    stopped = true;
    wake?.();
    stopCurrent?.();
  };
}
