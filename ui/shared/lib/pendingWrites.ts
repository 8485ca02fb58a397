// Writes that wait for a pause in typing. Whatever takes the user away (a back
// action, closing the window, the page going away) runs them at once, so that
// an edit made just before leaving is not lost. A write already sent still needs
// the page until the store has it: whatever unloads the page waits for those too.

type Flush = () => Promise<unknown> | void;

/** How long leaving the page waits for writes under way. */
export const LEAVE_WRITE_WAIT_MS = 3000;

const pending = new Set<Flush>();
const underWay = new Set<Promise<unknown>>();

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
  const settled = write.then(
    () => undefined,
    () => undefined, // each write reports its own failure
  );
  underWay.add(settled);
  void settled.then(() => underWay.delete(settled));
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
  const settled = Promise.all([...underWay]).then(() => undefined);
  if (limitMs === undefined) return settled;
  return Promise.race([settled, new Promise<void>((resolve) => setTimeout(resolve, limitMs))]);
}
