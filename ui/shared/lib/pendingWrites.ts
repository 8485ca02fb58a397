// Writes that wait for a pause in typing. Whatever takes the user away (a back
// action, closing the window, the page going away) runs them at once, so that an
// edit made just before leaving is not lost. Each write answers once it is kept on
// this machine (the store's outbox sends it, again after a full load if need be),
// so leaving waits for that and never for the network.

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
 * Runs every waiting write now, in this call: a full load right after it keeps
 * them. Resolves once each has answered (each reports its own failure).
 */
export function flushPendingWrites(): Promise<void> {
  const flushes = [...pending];
  pending.clear();
  const answers: Promise<unknown>[] = [];
  for (const flush of flushes) {
    try {
      const result = flush();
      if (result instanceof Promise) answers.push(result.catch(() => undefined));
    } catch {
      // each write reports its own failure
    }
  }
  return Promise.all(answers).then(() => undefined);
}
