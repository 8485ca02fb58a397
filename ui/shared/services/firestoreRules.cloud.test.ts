// The Firestore security rules (ui/firestore.rules), as the emulator enforces
// them for users of the Auth emulator.
import { randomUUID } from "node:crypto";
import { deleteApp, initializeApp, type FirebaseApp } from "firebase/app";
import { connectAuthEmulator, getAuth, type User } from "firebase/auth";
import {
  addDoc,
  collection,
  connectFirestoreEmulator,
  deleteDoc,
  doc,
  getDoc,
  getDocs,
  getFirestore,
  serverTimestamp,
  setDoc,
  updateDoc,
  type Firestore,
} from "firebase/firestore";
import { adminGetDocument, adminMergeTexts, signInNewUser } from "@/test-support/cloud/firebaseTest";

interface Client {
  app: FirebaseApp;
  db: Firestore;
  user: User | null;
}

const apps: FirebaseApp[] = [];

async function client(signedIn: boolean): Promise<Client> {
  const app = initializeApp(
    { apiKey: "demo-api-key", projectId: process.env.NEXT_PUBLIC_FIREBASE_PROJECT_ID, appId: "rules" },
    randomUUID(),
  );
  apps.push(app);
  const auth = getAuth(app);
  connectAuthEmulator(auth, `http://${process.env.NEXT_PUBLIC_FIREBASE_AUTH_EMULATOR_HOST}`, { disableWarnings: true });
  const db = getFirestore(app);
  const [host, port] = process.env.NEXT_PUBLIC_FIRESTORE_EMULATOR_HOST!.split(":");
  connectFirestoreEmulator(db, host, Number(port));
  return { app, db, user: signedIn ? await signInNewUser(auth) : null };
}

let owner: Client;
let other: Client;
let anonymous: Client;

beforeAll(async () => {
  [owner, other, anonymous] = await Promise.all([client(true), client(true), client(false)]);
  const uid = owner.user!.uid;
  await setDoc(doc(owner.db, "users", uid), { email: "owner@example.test" });
  await setDoc(doc(owner.db, "users", uid, "tesmors", "t1"), { id: "t1", name: "Standup" });
  await setDoc(doc(owner.db, "users", uid, "tesmors", "t1", "data", "noteData"), { noteText: "notes" });
});

afterAll(async () => {
  await Promise.all(apps.map((app) => deleteApp(app)));
});

const denied = expect.objectContaining({ code: "permission-denied" });

describe("users/{uid} and below", () => {
  const paths = [["users"], ["users", "tesmors", "t1"], ["users", "tesmors", "t1", "data", "noteData"]];
  const at = (db: Firestore, uid: string, segments: string[]) => doc(db, segments[0], uid, ...segments.slice(1));

  it.each(paths.map((segments) => [segments.join("/"), segments]))(
    "the owner reads and writes %s; another user and a signed-out page get nothing",
    async (_label, segments) => {
      const uid = owner.user!.uid;
      expect((await getDoc(at(owner.db, uid, segments))).exists()).toBe(true);
      await setDoc(at(owner.db, uid, segments), { touched: true }, { merge: true });

      for (const stranger of [other, anonymous]) {
        await expect(getDoc(at(stranger.db, uid, segments))).rejects.toEqual(denied);
        await expect(setDoc(at(stranger.db, uid, segments), { x: 1 }, { merge: true })).rejects.toEqual(denied);
        await expect(deleteDoc(at(stranger.db, uid, segments))).rejects.toEqual(denied);
      }
    },
  );

  it("another user cannot list the owner's tesmors", async () => {
    await expect(getDocs(collection(other.db, "users", owner.user!.uid, "tesmors"))).rejects.toEqual(denied);
  });
});

describe("a meeting the server completed", () => {
  // A client's status written before the completion may reach the store after it.
  const completed = async () => {
    const uid = owner.user!.uid;
    const id = randomUUID();
    await setDoc(doc(owner.db, "users", uid, "tesmors", id), {
      id,
      name: "",
      status: "recording",
      durationInSeconds: 0,
    });
    await adminMergeTexts(`users/${uid}/tesmors/${id}`, { status: "completed", name: "Weekly sync" });
    return { path: `users/${uid}/tesmors/${id}`, ref: doc(owner.db, "users", uid, "tesmors", id) };
  };

  it.each([
    ["merged back to processing with its length", { status: "processing", durationInSeconds: 11 }],
    ["marked failed", { status: "error", error: { type: "TRANSCODING_FAILED", message: "x" } }],
  ])("is not %s by its owner", async (_label, fields) => {
    const { path, ref } = await completed();
    await expect(setDoc(ref, fields, { merge: true })).rejects.toEqual(denied);
    await expect(updateDoc(ref, fields)).rejects.toEqual(denied);
    await expect(setDoc(ref, { id: "whole", name: "" })).rejects.toEqual(denied);
    expect(await adminGetDocument(path)).toMatchObject({ status: "completed", name: "Weekly sync" });
  });

  it("is still renamed, shared and deleted by its owner, and a meeting not completed changes status", async () => {
    const { path, ref } = await completed();
    await setDoc(ref, { name: "Renamed" }, { merge: true });
    await updateDoc(ref, { isLinkEnabled: true, status: "completed" });
    expect(await adminGetDocument(path)).toMatchObject({ status: "completed", name: "Renamed", isLinkEnabled: true });
    await deleteDoc(ref);
    expect(await adminGetDocument(path)).toBeNull();

    const uid = owner.user!.uid;
    const open = doc(owner.db, "users", uid, "tesmors", randomUUID());
    await setDoc(open, { status: "recording" });
    await setDoc(open, { status: "processing", durationInSeconds: 3 }, { merge: true });
    await updateDoc(open, { status: "error" });
  });
});

describe("feedback", () => {
  const entry = (user: User | null) => ({ userId: user?.uid ?? "", feedbackText: "Great" });

  it("is created by its signed-in author and then neither read, changed nor deleted", async () => {
    const created = await addDoc(collection(owner.db, "feedback"), entry(owner.user));
    expect(await adminGetDocument(`feedback/${created.id}`)).toMatchObject({ feedbackText: "Great" });

    await expect(getDoc(doc(owner.db, "feedback", created.id))).rejects.toEqual(denied);
    await expect(updateDoc(doc(owner.db, "feedback", created.id), { feedbackText: "x" })).rejects.toEqual(denied);
    await expect(deleteDoc(doc(owner.db, "feedback", created.id))).rejects.toEqual(denied);
    await expect(getDocs(collection(owner.db, "feedback"))).rejects.toEqual(denied);
  });

  it("sent again as the same write by its author only moves its time", async () => {
    const id = randomUUID();
    const first = { ...entry(owner.user), timestamp: serverTimestamp() };
    await setDoc(doc(owner.db, "feedback", id), first);
    await setDoc(doc(owner.db, "feedback", id), first);
    expect(await adminGetDocument(`feedback/${id}`)).toMatchObject({ feedbackText: "Great" });

    await expect(setDoc(doc(owner.db, "feedback", id), { ...first, feedbackText: "Changed" })).rejects.toEqual(denied);
    await expect(setDoc(doc(other.db, "feedback", id), first)).rejects.toEqual(denied);
  });

  it("cannot be written signed out or in another user's name", async () => {
    await expect(addDoc(collection(anonymous.db, "feedback"), entry(null))).rejects.toEqual(denied);
    await expect(addDoc(collection(other.db, "feedback"), entry(owner.user))).rejects.toEqual(denied);
  });
});

it("nothing outside users/ and feedback/ is open", async () => {
  await expect(setDoc(doc(owner.db, "elsewhere", "x"), { a: 1 })).rejects.toEqual(denied);
  await expect(getDoc(doc(owner.db, "elsewhere", "x"))).rejects.toEqual(denied);
});
