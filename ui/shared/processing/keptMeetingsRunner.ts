// Processes the signed-in user's kept meetings in the background, one at a time, in the order
// they were finished, through the same stages as the processing page. It runs in the main
// window, on every page but the processing page (which runs its own meeting), so no meeting is
// ever run twice at once.
import { listKeptMeetings, readKeptMeeting, updateKeptMeeting } from "@/shared/storage/handOver";
import type { RecordingData } from "@/shared/storage/keys";
import { branchOf, runMeeting, withFailure, withTask } from "./meetingRun";
import { ProcessingStep } from "./processing";
import type { ProcessingRun, SignedInUser } from "./processingRun";

/** Told on the page's window whenever a kept meeting is processed or stops short. */
export const KEPT_MEETINGS_CHANGED_EVENT = "kept-meetings-changed";

/** How often the runner looks for work while there is none, and checks that its meeting is still kept. */
export const RUNNER_IDLE_MS = 3000;

const LOG = "[KeptMeetings] ";

type User = NonNullable<SignedInUser>;

/**
 * The next meeting to run: the oldest finished one not stopped short. A meeting still marked as
 * recording is either being recorded now or was cut off by an ended app; the latter is shown on
 * the processing page at the next start (`RecordingRecovery`), never taken here as well.
 */
function nextMeeting(uid: string): RecordingData | null {
  return listKeptMeetings(uid).find((record) => record.tesmorId && !record.failure && !record.inProgress) ?? null;
}

const told = () => window.dispatchEvent(new Event(KEPT_MEETINGS_CHANGED_EVENT));

/** Runs one meeting until it completes, stops short, is no longer kept, or the runner stops. */
function runOne(
  user: User,
  record: RecordingData,
  stopped: () => boolean,
  started: (stop: () => void) => void,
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
    let kept: RecordingData | null = null;
    try {
      kept = readKeptMeeting(tesmorId);
    } catch {
      return;
    }
    if (stopped() || !kept) finish();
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
      // Kept, with why: opened, the processing page shows it (and offers Retry unless final).
      updateKeptMeeting(withFailure(held, text, final), "failed");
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
      if (!alive()) return;
      taskId = id;
      held = withTask(held, id);
      updateKeptMeeting(held, "task");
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

/** Starts the runner for the user; answers its stop. */
export function startKeptMeetingsRunner(user: User): () => void {
  let stopped = false;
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
      const next = nextMeeting(user.uid);
      if (stopped) break;
      if (next)
        await runOne(
          user,
          next,
          () => stopped,
          (stop) => (stopCurrent = stop),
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
