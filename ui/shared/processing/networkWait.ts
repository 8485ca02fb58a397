// Steps that need the network wait for it in plain sight and go on by themselves: a wait is
// shown as one, never as an error.
import { isNetworkAway } from "@/shared/services/networkAway";
import { TEXTS } from "./processing";
import { NETWORK_RETRY_MS, WAIT_SHOWN_AFTER_MS, type ProcessingRun } from "./processingRun";

/** Resolves after `ms` while the run is alive; a run that ended never goes on. */
export function pause(run: ProcessingRun, ms: number): Promise<void> {
  return new Promise((resolve) => run.later(resolve, ms));
}

/** Awaits the work, saying that the run waits for the network while it takes long. */
export async function shownWhileSlow<T>(run: ProcessingRun, work: Promise<T>): Promise<T> {
  let shown = false;
  const timer = setTimeout(() => {
    shown = true;
    run.wait(TEXTS.waitingForNetwork);
  }, WAIT_SHOWN_AFTER_MS);
  try {
    return await work;
  } finally {
    clearTimeout(timer);
    if (shown) run.wait(null);
  }
}

/**
 * Tries the step until it gets through: a failure of the network (`unreachable`, by default
 * the one table of `isNetworkAway`) is waited out and tried again; any other failure is the
 * step's own and rejects. `slowIsWait`: a step that takes long is waiting for the network
 * (false for work of this machine, such as a conversion, that only now and then needs it).
 */
export async function untilReachable<T>(
  run: ProcessingRun,
  what: string,
  attempt: () => Promise<T>,
  unreachable: (failure: unknown) => boolean = isNetworkAway,
  { slowIsWait = true }: { slowIsWait?: boolean } = {},
): Promise<T> {
  let waited = false;
  for (;;) {
    try {
      const result = await (slowIsWait ? shownWhileSlow(run, attempt()) : attempt());
      if (waited) run.wait(null);
      return result;
    } catch (failure) {
      if (!unreachable(failure) || !run.alive()) throw failure;
      console.log(`${what}: the network failed, trying again:`, failure);
      waited = true;
      run.wait(TEXTS.waitingForNetwork);
      await pause(run, NETWORK_RETRY_MS);
    }
  }
}
