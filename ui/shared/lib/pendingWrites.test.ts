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

  it("a flush also waits for writes already under way: sent by an earlier flush or on their own", async () => {
    // A module of its own: the earlier test left a write that never answers.
    vi.resetModules();
    const { addPendingWrite, flushPendingWrites, trackWrite } = await import("./pendingWrites");
    let finishFlushed: () => void = () => {};
    let finishOwn: () => void = () => {};
    addPendingWrite(() => new Promise<void>((resolve) => (finishFlushed = resolve)));
    void flushPendingWrites(); // as the page's own listener does
    void trackWrite(new Promise<void>((resolve) => (finishOwn = resolve)));

    let settled = false;
    const leaving = flushPendingWrites().then(() => (settled = true));
    finishFlushed();
    await Promise.resolve();
    await Promise.resolve();
    expect(settled).toBe(false);
    finishOwn();
    await leaving;
    expect(settled).toBe(true);

    // Settled writes are not waited for again.
    await expect(flushPendingWrites()).resolves.toBeUndefined();
  });
});
