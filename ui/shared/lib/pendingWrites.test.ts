import { describe, expect, it, vi } from "vitest";
import { addPendingWrite, flushPendingWrites } from "./pendingWrites";

describe("pending writes", () => {
  it("a flush runs each waiting write once, in the call itself, and settles when all have answered", async () => {
    const order: string[] = [];
    let answerSlow: () => void = () => {};
    addPendingWrite(() => void order.push("plain"));
    addPendingWrite(() => Promise.reject(new Error("not kept")));
    addPendingWrite(() => {
      order.push("slow");
      return new Promise<void>((resolve) => (answerSlow = resolve));
    });
    addPendingWrite(() => {
      throw new Error("no user");
    });
    const dropped = vi.fn();
    addPendingWrite(dropped)();

    let settled = false;
    const flushing = flushPendingWrites().then(() => (settled = true));
    // Synchronously: a full load right after the flush finds them kept.
    expect(order).toEqual(["plain", "slow"]);
    await Promise.resolve();
    expect(settled).toBe(false);
    answerSlow();
    await flushing;
    expect(dropped).not.toHaveBeenCalled();

    // Nothing is left to run.
    const again = vi.fn();
    await flushPendingWrites();
    addPendingWrite(again);
    await flushPendingWrites();
    expect(again).toHaveBeenCalledTimes(1);
  });
});
