// Writes that wait for a pause in typing. Whatever takes the user away (a back
// action, closing the window, the page going away) runs them at once, so that
// an edit made just before leaving is not lost. A write already sent still needs
// the page until the store has it: whatever unloads the page waits for those too.

type Flush = () => Promise<unknown> | void;

/** How long leaving the page waits for writes under way. */
export const LEAVE_WRITE_WAIT_MS = 3000;

const pending = new Set<Flush>();
// Each write under way, by the promise it answered, with its settling.
const underWay = new Map<Promise<unknown>, Promise<void>>();

/**
 * Records a write that waits; `flush` runs it now (and is dropped afterwards).
 * Answers the function that drops it without running it, for when the write
 * has run on its own.
 */
export function addPendingWrite(flush: Flush): () => void {
  pending.add(flush);
  return () => {
    pending.delete(flush);
  };
}

/** Counts `write` among the writes a flush waits for, until it settles. */
export function trackWrite<T>(write: Promise<T>): Promise<T> {
  if (underWay.has(write)) return write;
  const settled = write.then(
    () => undefined,
    () => undefined, // each write reports its own failure
  );
  underWay.set(write, settled);
  void settled.then(() => underWay.delete(write));
  return write;
}

/**
 * Runs every waiting write now. Resolves once they and every write already
 * under way have settled, or after `limitMs` when given, so that a store that
 * does not answer holds nobody up.
 */
export function flushPendingWrites(limitMs?: number): Promise<void> {
  const flushes = [...pending];
  pending.clear();
  for (const flush of flushes) {
    try {
      const result = flush();
      if (result instanceof Promise) trackWrite(result);
    } catch {
      // each write reports its own failure
    }
  }
  const settled = Promise.all([...underWay.values()]).then(() => undefined);
  if (limitMs === undefined) return settled;
  return Promise.race([settled, new Promise<void>((resolve) => setTimeout(resolve, limitMs))]);
}
