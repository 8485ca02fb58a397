// Writes kept on this machine until the store has them, against the emulators. An earlier
// page's writes are what it left in local storage: a page load drops the SDK's own queue.
import type { User } from "firebase/auth";
import { doc, setDoc } from "firebase/firestore";
import { adminGetDocument, signInNewUser } from "@/test-support/cloud/firebaseTest";
import { KEPT_WRITES_KEY } from "@/shared/storage/keys";
import { auth, db } from "./firebaseApp";
import {
  combine,
  forgetKeptWrites,
  hasKeptWrites,
  keepWrites,
  keptWritesFor,
  NotKeptError,
  onKeptWriteRefused,
  resendKeptWrites,
  setKeptWriteRefusalFallback,
  tesmorStored,
  type KeptWriteRefusal,
} from "./keptWrites";
import { submitFeedback } from "./feedbackStore";
import { deleteTesmorDocuments, markTesmorRecorded, saveUserNotes, updateTesmorName } from "./tesmorWrites";

let user: User;

beforeEach(async () => {
  localStorage.clear();
  user = await signInNewUser(auth);
});

const kept = () => JSON.parse(localStorage.getItem(KEPT_WRITES_KEY) ?? "{}");
const path = (rest: string) => `users/${user.uid}/tesmors/${rest}`;

/** What a page that went before the store answered left behind. */
function leftByEarlierPage(entries: Record<string, { op: string; fields?: Record<string, unknown>; seq?: number }>) {
  const stored = Object.fromEntries(Object.entries(entries).map(([p, e]) => [p, { uid: user.uid, seq: 1, ...e }]));
  localStorage.setItem(KEPT_WRITES_KEY, JSON.stringify(stored));
}

describe("kept writes", () => {
  it("what an earlier page kept is sent again, with its dates, and then forgotten", async () => {
    leftByEarlierPage({
      [path("t1")]: {
        op: "set",
        fields: { id: "t1", name: "", status: "recording", dateCreated: { __keptDate: "2025-01-31T14:05:09.123Z" } },
      },
      [path("t1/data/userNotes")]: { op: "merge", fields: { noteMD: "typed offline" } },
    });
    expect(hasKeptWrites(user.uid, "t1")).toBe(true);
    expect(keptWritesFor(user.uid, "t1")).toEqual({
      tesmor: { id: "t1", name: "", status: "recording", dateCreated: new Date("2025-01-31T14:05:09.123Z") },
      data: { userNotes: { noteMD: "typed offline" } },
    });

    expect(resendKeptWrites(user)).toBe(2);
    await tesmorStored("t1", user);
    expect(await adminGetDocument(path("t1"))).toEqual({
      id: "t1",
      name: "",
      status: "recording",
      dateCreated: new Date("2025-01-31T14:05:09.123Z"),
    });
    expect(await adminGetDocument(path("t1/data/userNotes"))).toEqual({ noteMD: "typed offline" });
    expect(kept()).toEqual({});
  });

  it("a new write to a document an earlier page left unsent carries the earlier fields too", async () => {
    leftByEarlierPage({ [path("t2")]: { op: "set", fields: { id: "t2", name: "", status: "recording" } } });
    await markTesmorRecorded("t2", 42, user);
    await tesmorStored("t2", user);
    expect(await adminGetDocument(path("t2"))).toEqual({
      id: "t2",
      name: "",
      status: "processing",
      durationInSeconds: 42,
    });
  });

  it("a deletion takes the place of what is kept of the tesmor, and nothing of it is written afterwards", async () => {
    leftByEarlierPage({
      [path("t3")]: { op: "set", fields: { id: "t3", name: "" } },
      [path("t3/data/userNotes")]: { op: "merge", fields: { noteMD: "x" } },
    });
    await deleteTesmorDocuments("t3", user);
    expect(keptWritesFor(user.uid, "t3")).toEqual({ deleted: true, data: {} });
    resendKeptWrites(user);
    await tesmorStored("t3", user);
    expect(await adminGetDocument(path("t3"))).toBeNull();
    expect(await adminGetDocument(path("t3/data/userNotes"))).toBeNull();
  });

  it("a write the store refuses for good is dropped, and whoever waits for the tesmor hears of it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    leftByEarlierPage({ [path("gone")]: { op: "update", fields: { name: "x" } } });
    await expect(tesmorStored("gone", user)).rejects.toMatchObject({ code: "not-found" });
    expect(kept()).toEqual({});
  });

  it("a refused write is told once: to the newest screen that takes it, else to the fallback", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const fallback = vi.fn();
    const passes = vi.fn(() => false);
    const takes = vi.fn((refusal: KeptWriteRefusal) => refusal.changes.some((c) => c.path === path("gone")));
    setKeptWriteRefusalFallback(fallback);
    const stopPassing = onKeptWriteRefused(passes);
    const stopTaking = onKeptWriteRefused(takes);
    try {
      leftByEarlierPage({ [path("gone")]: { op: "update", fields: { name: "x" } } });
      await expect(tesmorStored("gone", user)).rejects.toMatchObject({ code: "not-found" });
      expect(takes).toHaveBeenCalledExactlyOnceWith({
        uid: user.uid,
        changes: [{ path: path("gone"), op: "update", fields: { name: "x" } }],
        error: expect.objectContaining({ code: "not-found" }),
      });
      expect(passes).not.toHaveBeenCalled();
      expect(fallback).not.toHaveBeenCalled();

      stopTaking();
      leftByEarlierPage({ [path("gone2")]: { op: "update", fields: { name: "y" } } });
      await expect(tesmorStored("gone2", user)).rejects.toMatchObject({ code: "not-found" });
      expect(passes).toHaveBeenCalledTimes(1);
      expect(fallback).toHaveBeenCalledExactlyOnceWith(
        expect.objectContaining({ changes: [{ path: path("gone2"), op: "update", fields: { name: "y" } }] }),
      );
    } finally {
      stopPassing();
      stopTaking();
      setKeptWriteRefusalFallback(null);
    }
  });

  it("an update of a tesmor deleted on this machine is refused as the store would, told, and never written", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const told = vi.fn(() => true);
    const stopTelling = onKeptWriteRefused(told);
    try {
      leftByEarlierPage({ [path("t6")]: { op: "set", fields: { id: "t6", name: "" } } });
      await deleteTesmorDocuments("t6", user);
      const { stored } = await updateTesmorName("t6", "Renamed", user);
      await expect(stored).rejects.toMatchObject({ code: "not-found" });
      expect(told).toHaveBeenCalledExactlyOnceWith({
        uid: user.uid,
        changes: [{ path: path("t6"), op: "update", fields: { name: "Renamed" } }],
        error: expect.objectContaining({ code: "not-found" }),
      });
      expect(keptWritesFor(user.uid, "t6")).toEqual({ deleted: true, data: {} });
      resendKeptWrites(user);
      await tesmorStored("t6", user);
      expect(await adminGetDocument(path("t6"))).toBeNull();
    } finally {
      stopTelling();
    }
  });

  it("a call is kept whole or refused whole: one refused change keeps none of the others", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    leftByEarlierPage({ [path("t7")]: { op: "delete" } });
    const { stored } = keepWrites(user, [
      { path: path("t8"), op: "merge", fields: { name: "other" } },
      { path: path("t7"), op: "update", fields: { name: "x" } },
    ]);
    await expect(stored).rejects.toMatchObject({ code: "not-found" });
    expect(Object.keys(kept())).toEqual([path("t7")]);
    expect(await adminGetDocument(path("t8"))).toBeNull();
  });

  it("an update for an existing document only is nothing to tell when the document is not there", async () => {
    const fallback = vi.fn();
    setKeptWriteRefusalFallback(fallback);
    try {
      const { stored } = keepWrites(user, [{ path: path("none"), op: "update", ifExists: true, fields: { a: null } }]);
      await expect(stored).resolves.toBeUndefined();
      expect(kept()).toEqual({});
      expect(await adminGetDocument(path("none"))).toBeNull();
      // Onto a deletion kept here it is nothing at all.
      leftByEarlierPage({ [path("t9")]: { op: "delete" } });
      await expect(
        keepWrites(user, [{ path: path("t9"), op: "update", ifExists: true, fields: { a: null } }]).stored,
      ).resolves.toBeUndefined();
      expect(kept()).toEqual({ [path("t9")]: { uid: user.uid, op: "delete", seq: 1 } });
      expect(fallback).not.toHaveBeenCalled();
    } finally {
      setKeptWriteRefusalFallback(null);
    }
  });

  it("feedback is kept and sent with the store's time; sent again it stays one document", async () => {
    await submitFeedback("Audio was cut", { id: "t9", title: "Weekly sync" }, "", user);
    const [feedbackPath] = Object.keys(kept());
    expect(feedbackPath).toMatch(/^feedback\/[A-Za-z0-9]{20}$/);
    const entry = kept()[feedbackPath];
    expect(entry.fields.timestamp).toEqual({ __keptServerTime: true });
    await vi.waitFor(() => expect(kept()).toEqual({}), { timeout: 10_000 });
    const first = await adminGetDocument(feedbackPath);
    expect(first).toMatchObject({ feedbackText: "Audio was cut", tesmorsId: "t9", userId: user.uid });
    expect(first?.timestamp).toBeInstanceOf(Date);

    // Its answer lost with the page: the next start sends the same write again.
    localStorage.setItem(KEPT_WRITES_KEY, JSON.stringify({ [feedbackPath]: entry }));
    expect(resendKeptWrites(user)).toBe(1);
    await vi.waitFor(() => expect(kept()).toEqual({}), { timeout: 10_000 });
    expect(await adminGetDocument(feedbackPath)).toMatchObject({ feedbackText: "Audio was cut" });
  });

  it("writes of another account are neither sent nor forgotten with this one's", async () => {
    localStorage.setItem(
      KEPT_WRITES_KEY,
      JSON.stringify({
        "users/other/tesmors/o1": { uid: "other", op: "merge", fields: { name: "theirs" }, seq: 1 },
        [path("t4")]: { uid: user.uid, op: "merge", fields: { name: "mine" }, seq: 1 },
      }),
    );
    expect(resendKeptWrites(user)).toBe(1);
    await tesmorStored("t4", user);
    forgetKeptWrites(user.uid);
    expect(Object.keys(kept())).toEqual(["users/other/tesmors/o1"]);
    forgetKeptWrites("other");
    expect(localStorage.getItem(KEPT_WRITES_KEY)).toBeNull();
  });

  it("says so when the change cannot be kept, and still sends it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await setDoc(doc(db, "users", user.uid, "tesmors", "t5"), { id: "t5" });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    await expect(saveUserNotes("t5", "typed", user)).rejects.toBeInstanceOf(NotKeptError);
    await vi.waitFor(async () =>
      expect(await adminGetDocument(path("t5/data/userNotes"))).toEqual({ noteMD: "typed" }),
    );
  });
});

describe("combine", () => {
  const fields = (f: Record<string, unknown>) => f;
  it.each([
    ["nothing kept", undefined, "merge", { a: 1 }, { op: "merge", fields: { a: 1 }, seq: 1 }],
    [
      "a set, then a merge",
      { uid: "u", op: "set", fields: { a: 1, b: 1 }, seq: 1 },
      "merge",
      { b: 2 },
      { op: "set", fields: { a: 1, b: 2 }, seq: 2 },
    ],
    [
      "a merge, then an update",
      { uid: "u", op: "merge", fields: { a: 1 }, seq: 3 },
      "update",
      { b: 2 },
      { op: "merge", fields: { a: 1, b: 2 }, seq: 4 },
    ],
    [
      "two updates",
      { uid: "u", op: "update", fields: { a: 1 }, seq: 1 },
      "update",
      { a: 2 },
      { op: "update", fields: { a: 2 }, seq: 2 },
    ],
    [
      "a merge, then a delete",
      { uid: "u", op: "merge", fields: { a: 1 }, seq: 1 },
      "delete",
      undefined,
      { op: "delete", seq: 2 },
    ],
    [
      "a delete, then a merge",
      { uid: "u", op: "delete", seq: 1 },
      "merge",
      { a: 1 },
      { op: "set", fields: { a: 1 }, seq: 2 },
    ],
    ["a delete, then an update", { uid: "u", op: "delete", seq: 1 }, "update", { a: 1 }, "refused"],
    [
      "a set, then a set: the newer replaces the document",
      { uid: "u", op: "set", fields: { a: 1, b: 1 }, seq: 1 },
      "set",
      { c: 1 },
      { op: "set", fields: { c: 1 }, seq: 2 },
    ],
    [
      "two merges go key by key inside maps, as the store merges",
      { uid: "u", op: "merge", fields: { m: { x: 1, y: 1 }, a: 1 }, seq: 1 },
      "merge",
      { m: { y: 2 } },
      { op: "merge", fields: { m: { x: 1, y: 2 }, a: 1 }, seq: 2 },
    ],
    [
      "an update after a set replaces whole fields",
      { uid: "u", op: "set", fields: { m: { x: 1 }, a: 1 }, seq: 1 },
      "update",
      { m: null },
      { op: "set", fields: { m: null, a: 1 }, seq: 2 },
    ],
    [
      "an update, then a merge: the merge makes the document",
      { uid: "u", op: "update", fields: { a: 1 }, seq: 1 },
      "merge",
      { b: 2 },
      { op: "merge", fields: { a: 1, b: 2 }, seq: 2 },
    ],
  ] as const)("%s", (_name, older, op, next, expected) => {
    const result = combine(older as never, { op, fields: next ? fields(next) : undefined });
    if (expected === "refused") expect(result).toBe("refused");
    else expect(result).toEqual({ uid: (older as { uid?: string } | undefined)?.uid ?? "", ...expected });
  });

  it("an update for an existing document only: nothing onto a deletion, and existing only while both are", () => {
    const deleted = { uid: "u", op: "delete", seq: 3 } as const;
    expect(combine(deleted, { op: "update", fields: { a: null }, ifExists: true })).toBe(deleted);
    const quiet = { uid: "u", op: "update", fields: { a: null }, seq: 1, ifExists: true } as const;
    expect(combine(quiet, { op: "update", fields: { b: 1 }, ifExists: true })).toEqual({
      ...quiet,
      fields: { a: null, b: 1 },
      seq: 2,
    });
    expect(combine(quiet, { op: "update", fields: { b: 1 } })).toEqual({
      uid: "u",
      op: "update",
      fields: { a: null, b: 1 },
      seq: 2,
    });
  });
});
