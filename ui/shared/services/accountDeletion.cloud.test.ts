// deleteUserData against the emulators and the loopback Storage stand-in.
import { signOut } from "firebase/auth";
import { addDoc, collection, doc } from "firebase/firestore";
import { ref, uploadBytes } from "firebase/storage";
import { adminGetDocument, adminListDocumentIds, signInNewUser } from "@/test-support/cloud/firebaseTest";
import { startStorageStandIn } from "@/test-support/cloud/storageStandIn";
import { KEPT_WRITES_KEY } from "@/shared/storage/keys";
import { tesmorAudioPath } from "./storagePaths";

// Records what each write batch of the client holds, and when commits start
// and end, while still writing to the emulator.
const recorder = vi.hoisted(() => ({
  batches: [] as string[][],
  events: [] as string[],
  atCommit: null as (() => void) | null,
}));
vi.mock("firebase/firestore", async (importOriginal) => {
  const actual = await importOriginal<typeof import("firebase/firestore")>();
  return {
    ...actual,
    writeBatch: (db: Parameters<typeof actual.writeBatch>[0]) => {
      const batch = actual.writeBatch(db);
      const deletions: string[] = [];
      recorder.batches.push(deletions);
      const number = recorder.batches.length;
      const remove = batch.delete.bind(batch);
      batch.delete = (target) => {
        deletions.push(target.path);
        return remove(target);
      };
      const commit = batch.commit.bind(batch);
      batch.commit = () => {
        recorder.events.push(`start ${number}`);
        recorder.atCommit?.();
        return commit().then(() => void recorder.events.push(`end ${number}`));
      };
      return batch;
    },
  };
});

const { writeBatch: realWriteBatch } = await vi.importActual<typeof import("firebase/firestore")>("firebase/firestore");
const storageStandIn = await startStorageStandIn(process.env.NEXT_PUBLIC_FIREBASE_STORAGE_BUCKET!);
process.env.NEXT_PUBLIC_FIREBASE_STORAGE_EMULATOR_HOST = storageStandIn.host;
const { auth, db, storage } = await import("./firebaseApp");
const { AUDIO_LEFT_BEHIND_CODE, deleteUserData } = await import("./accountDeletion");
const { keepMeeting, storedMeetings } = await import("@/shared/storage/testing/storedMeetings");
// A failing Storage server would otherwise be retried for minutes.
storage.maxOperationRetryTime = 1000;
storage.maxUploadRetryTime = 1000;

afterAll(() => storageStandIn.close());

beforeEach(() => {
  recorder.batches.length = 0;
  recorder.events.length = 0;
  recorder.atCommit = null;
  storageStandIn.requests.length = 0;
  storageStandIn.objects.clear();
  localStorage.clear();
});

/** Writes tesmors t1, t2, ... each with the given number of data documents. */
async function seedTesmors(uid: string, dataCounts: number[]) {
  const writes: Array<[string[], Record<string, unknown>]> = [];
  dataCounts.forEach((count, index) => {
    const tesmorId = `t${index + 1}`;
    writes.push([["users", uid, "tesmors", tesmorId], { id: tesmorId, name: `Meeting ${index + 1}` }]);
    for (let n = 0; n < count; n++) {
      writes.push([["users", uid, "tesmors", tesmorId, "data", `d${String(n).padStart(3, "0")}`], { n }]);
    }
  });
  writes.push([["users", uid], { email: "someone@example.test" }]);
  for (let start = 0; start < writes.length; start += 400) {
    const batch = realWriteBatch(db);
    for (const [segments, fields] of writes.slice(start, start + 400)) {
      batch.set(doc(db, segments[0], ...segments.slice(1)), fields);
    }
    await batch.commit();
  }
  recorder.batches.length = 0;
}

async function expectNothingLeft(uid: string) {
  expect(await adminGetDocument(`users/${uid}`)).toBeNull();
  expect(await adminListDocumentIds(`users/${uid}/tesmors`)).toEqual([]);
  expect(await adminListDocumentIds(`users/${uid}/tesmors/t1/data`)).toEqual([]);
}

describe("deleteUserData batching", () => {
  // Seeded tesmors have no audio; each missing object is a warning.
  beforeEach(() => void vi.spyOn(console, "warn").mockImplementation(() => {}));

  it.each([
    // Documents to delete besides the user document: data documents plus tesmors.
    { documents: 449, dataCounts: [448], sizes: [450] },
    { documents: 450, dataCounts: [449], sizes: [450, 1] },
    { documents: 900, dataCounts: [449, 449], sizes: [450, 450, 1] },
  ])(
    "$documents documents -> batches of $sizes",
    async ({ dataCounts, sizes }) => {
      const user = await signInNewUser(auth);
      await seedTesmors(user.uid, dataCounts);

      await deleteUserData(user.uid);

      expect(recorder.batches.map((batch) => batch.length)).toEqual(sizes);
      const all = recorder.batches.flat();
      // A tesmor's data documents go before the tesmor, the user document last.
      expect(all[dataCounts[0] - 1]).toBe(
        `users/${user.uid}/tesmors/t1/data/d${String(dataCounts[0] - 1).padStart(3, "0")}`,
      );
      expect(all[dataCounts[0]]).toBe(`users/${user.uid}/tesmors/t1`);
      expect(recorder.batches.at(-1)!.at(-1)).toBe(`users/${user.uid}`);
      if (dataCounts.length === 2) {
        // The 451st deletion opens the second batch.
        expect(recorder.batches[1][0]).toBe(`users/${user.uid}/tesmors/t2/data/d000`);
      }
      // All commits start before any has finished.
      expect(recorder.events.slice(0, sizes.length)).toEqual(sizes.map((_, i) => `start ${i + 1}`));
      await expectNothingLeft(user.uid);
    },
    120_000,
  ); // the first large batch meets a cold emulator
});

describe("deleteUserData", () => {
  const audio = new Uint8Array([0, 0, 0, 24, 102, 116, 121, 112]);
  const upload = (uid: string, tesmorId: string) =>
    uploadBytes(ref(storage, tesmorAudioPath(uid, tesmorId)), audio, { contentType: "audio/mp4" });
  /** What this machine keeps for the user and for another: meeting records and writes. */
  function keepOnThisMachine(uid: string) {
    keepMeeting({ tesmorId: "t1", title: "Weekly sync", notes: "typed", micFilePath: "/d/mic.wav", owner: uid });
    keepMeeting({ tesmorId: "o1", title: "Theirs", notes: "", micFilePath: "/d/o.wav", owner: "other" });
    localStorage.setItem("recordingData", JSON.stringify({ title: "Earlier", tesmorId: "t9", owner: uid }));
    localStorage.setItem(
      KEPT_WRITES_KEY,
      JSON.stringify({
        [`users/${uid}/tesmors/t1/data/userNotes`]: { uid, op: "merge", fields: { noteMD: "typed" }, seq: 1 },
        "users/other/tesmors/o1": { uid: "other", op: "merge", fields: { name: "theirs" }, seq: 1 },
      }),
    );
  }

  it("removes the audio, then the documents, then what this machine keeps for the user; keeps feedback", async () => {
    const user = await signInNewUser(auth);
    await seedTesmors(user.uid, [2, 0, 1]);
    await upload(user.uid, "t1");
    await upload(user.uid, "t3");
    // The audio of a meeting deleted earlier (its documents went, its audio stayed).
    await upload(user.uid, "gone");
    const feedback = await addDoc(collection(db, "feedback"), { userId: user.uid, feedbackText: "kept" });
    localStorage.setItem("transcriptLanguage", "de");
    localStorage.setItem("notesLanguage", "fr");
    localStorage.setItem("upcoming_meeting_title", "kept");
    keepOnThisMachine(user.uid);
    const atCommit: Array<{ deletes: number; meetings: string[] }> = [];
    recorder.atCommit = () =>
      atCommit.push({
        deletes: storageStandIn.requests.filter((r) => r.method === "DELETE").length,
        meetings: Object.keys(storedMeetings()),
      });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});

    await deleteUserData(user.uid);

    expect(storageStandIn.requests.filter((r) => r.method === "DELETE")).toEqual([
      { method: "DELETE", path: `${user.uid}/savedTesmors/t1.m4a`, status: 204 },
      { method: "DELETE", path: `${user.uid}/savedTesmors/t2.m4a`, status: 404 },
      { method: "DELETE", path: `${user.uid}/savedTesmors/t3.m4a`, status: 204 },
      { method: "DELETE", path: `${user.uid}/savedTesmors/gone.m4a`, status: 204 },
    ]);
    expect(storageStandIn.objects.size).toBe(0);
    expect(warn).toHaveBeenCalledTimes(1);
    // Every audio deletion before the first commit; the records kept until the documents went.
    expect(atCommit).toEqual([{ deletes: 4, meetings: ["t1", "o1"] }]);
    await expectNothingLeft(user.uid);
    expect(await adminListDocumentIds(`users/${user.uid}/tesmors/t3/data`)).toEqual([]);
    expect(await adminGetDocument(`feedback/${feedback.id}`)).toMatchObject({ feedbackText: "kept" });
    expect(localStorage.getItem("transcriptLanguage")).toBeNull();
    expect(localStorage.getItem("notesLanguage")).toBeNull();
    expect(localStorage.getItem("upcoming_meeting_title")).toBe("kept");
    expect(Object.keys(storedMeetings())).toEqual(["o1"]);
    expect(localStorage.getItem("recordingData")).toBeNull();
    expect(Object.keys(JSON.parse(localStorage.getItem(KEPT_WRITES_KEY) ?? "{}"))).toEqual(["users/other/tesmors/o1"]);
  });

  it.each([
    ["refuses", 403],
    ["fails", 500],
  ])(
    "when Storage %s an audio deletion, nothing else is deleted and the call says the audio is left",
    async (_name, status) => {
      const user = await signInNewUser(auth);
      await seedTesmors(user.uid, [1, 1]);
      await upload(user.uid, "t1");
      await upload(user.uid, "t2");
      storageStandIn.failPath(tesmorAudioPath(user.uid, "t1"), status);
      localStorage.setItem("transcriptLanguage", "de");
      keepOnThisMachine(user.uid);
      const kept = { ...localStorage };
      vi.spyOn(console, "error").mockImplementation(() => {});

      await expect(deleteUserData(user.uid)).rejects.toMatchObject({ code: AUDIO_LEFT_BEHIND_CODE });

      expect(recorder.events).toEqual([]);
      expect(await adminGetDocument(`users/${user.uid}`)).not.toBeNull();
      expect(await adminListDocumentIds(`users/${user.uid}/tesmors`)).toEqual(["t1", "t2"]);
      expect(await adminListDocumentIds(`users/${user.uid}/tesmors/t1/data`)).toEqual(["d000"]);
      expect({ ...localStorage }).toEqual(kept);
    },
  );

  it("refuses another user's id and a signed-out page, deleting nothing", async () => {
    const victim = await signInNewUser(auth);
    await seedTesmors(victim.uid, [1]);
    await signOut(auth);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem("transcriptLanguage", "de");

    await expect(deleteUserData(victim.uid)).rejects.toThrow("Unauthorized deletion attempt");
    await signInNewUser(auth);
    await expect(deleteUserData(victim.uid)).rejects.toThrow("Unauthorized deletion attempt");

    expect(error).toHaveBeenCalledTimes(2);
    expect(recorder.batches).toEqual([]);
    expect(storageStandIn.requests).toEqual([]);
    expect(await adminGetDocument(`users/${victim.uid}`)).not.toBeNull();
    expect(await adminListDocumentIds(`users/${victim.uid}/tesmors/t1/data`)).toEqual(["d000"]);
    expect(localStorage.getItem("transcriptLanguage")).toBe("de");
  });
});
