import { afterEach, describe, expect, it, vi } from "vitest";
import { addPendingWrite, flushPendingWrites } from "./pendingWrites";

afterEach(() => vi.useRealTimers());

describe("pending writes", () => {
  it("a flush runs each waiting write once, now, and settles when all have, failures included", async () => {
    const order: string[] = [];
    let finishSlow: () => void = () => {};
    addPendingWrite(() => void order.push("plain"));
    addPendingWrite(() => Promise.reject(new Error("refused")));
    addPendingWrite(() => new Promise<void>((resolve) => (finishSlow = () => resolve(void order.push("slow")))));
    const dropped = vi.fn();
    addPendingWrite(dropped)();

    let settled = false;
    const flushing = flushPendingWrites().then(() => (settled = true));
    expect(order).toEqual(["plain"]);
    await Promise.resolve();
    expect(settled).toBe(false);
    finishSlow();
    await flushing;
    expect(order).toEqual(["plain", "slow"]);
    expect(dropped).not.toHaveBeenCalled();

    // Nothing is left to run.
    const again = vi.fn();
    await flushPendingWrites();
    addPendingWrite(again);
    await flushPendingWrites();
    expect(again).toHaveBeenCalledTimes(1);
  });

  it("with a limit, a write that never answers holds the flush up no longer", async () => {
    vi.useFakeTimers();
    addPendingWrite(() => new Promise(() => {}));
    let settled = false;
    void flushPendingWrites(3000).then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(2999);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe(true);
  });
});
