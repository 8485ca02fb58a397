// Writes that wait for a pause in typing. Whatever takes the user away (a back
// action, closing the window, the page going away) runs them at once, so that
// an edit made just before leaving is not lost.

type Flush = () => Promise<unknown> | void;

const pending = new Set<Flush>();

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

/**
 * Runs every waiting write now. Resolves once they have all settled, or after
 * `limitMs` when given, so that a store that does not answer holds nobody up.
 */
export function flushPendingWrites(limitMs?: number): Promise<void> {
  const flushes = [...pending];
  pending.clear();
  const writes = flushes.map(async (flush) => {
    try {
      await flush();
    } catch {
      // each write reports its own failure
    }
  });
  const settled = Promise.all(writes).then(() => undefined);
  if (limitMs === undefined) return settled;
  return Promise.race([settled, new Promise<void>((resolve) => setTimeout(resolve, limitMs))]);
}
