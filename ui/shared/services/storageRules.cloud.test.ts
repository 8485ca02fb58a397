// The Storage security rules (ui/storage.rules), as the Storage stand-in enforces them for
// users of the Auth emulator, through the Storage SDK the app uses: a user reaches only what
// lies under their own uid.
import { randomUUID } from "node:crypto";
import { deleteApp, initializeApp, type FirebaseApp } from "firebase/app";
import { connectAuthEmulator, getAuth, type User } from "firebase/auth";
import {
  connectStorageEmulator,
  deleteObject,
  getBytes,
  getMetadata,
  getStorage,
  listAll,
  ref,
  uploadBytes,
  type FirebaseStorage,
} from "firebase/storage";
import { signInNewUser } from "@/test-support/cloud/firebaseTest";
import { startStorageStandIn, type StorageStandIn } from "@/test-support/cloud/storageStandIn";

interface Client {
  app: FirebaseApp;
  storage: FirebaseStorage;
  user: User | null;
}

const apps: FirebaseApp[] = [];
let standIn: StorageStandIn;
let owner: Client;
let other: Client;
let anonymous: Client;

async function client(signedIn: boolean): Promise<Client> {
  const app = initializeApp(
    {
      apiKey: "demo-api-key",
      projectId: process.env.NEXT_PUBLIC_FIREBASE_PROJECT_ID,
      storageBucket: process.env.NEXT_PUBLIC_FIREBASE_STORAGE_BUCKET,
      appId: "storage-rules",
    },
    randomUUID(),
  );
  apps.push(app);
  const auth = getAuth(app);
  connectAuthEmulator(auth, `http://${process.env.NEXT_PUBLIC_FIREBASE_AUTH_EMULATOR_HOST}`, { disableWarnings: true });
  const storage = getStorage(app);
  connectStorageEmulator(storage, "127.0.0.1", standIn.port);
  storage.maxOperationRetryTime = 500;
  storage.maxUploadRetryTime = 500;
  return { app, storage, user: signedIn ? await signInNewUser(auth) : null };
}

const AUDIO = new Uint8Array([0, 0, 0, 0x20, 0x66, 0x74, 0x79, 0x70, 1, 2, 3]);
const audioPath = () => `${owner.user!.uid}/savedTesmors/t1.m4a`;
const folder = () => `${owner.user!.uid}/savedTesmors`;
const denied = expect.objectContaining({ code: "storage/unauthorized" });

beforeAll(async () => {
  standIn = await startStorageStandIn(process.env.NEXT_PUBLIC_FIREBASE_STORAGE_BUCKET!);
  [owner, other, anonymous] = await Promise.all([client(true), client(true), client(false)]);
});

beforeEach(async () => {
  standIn.objects.clear();
  await uploadBytes(ref(owner.storage, audioPath()), AUDIO, { contentType: "audio/mp4" });
});

afterAll(async () => {
  await Promise.all(apps.map((app) => deleteApp(app)));
  await standIn?.close();
});

describe("the storage rules", () => {
  it("let the owner read, list, overwrite and delete their own audio", async () => {
    const object = ref(owner.storage, audioPath());
    expect(new Uint8Array(await getBytes(object))).toEqual(AUDIO);
    expect((await getMetadata(object)).contentType).toBe("audio/mp4");
    expect((await listAll(ref(owner.storage, folder()))).items.map((item) => item.fullPath)).toEqual([audioPath()]);
    expect((await listAll(ref(owner.storage, owner.user!.uid))).prefixes.map((p) => p.fullPath)).toEqual([folder()]);
    await uploadBytes(object, new Uint8Array([9]), { contentType: "audio/mp4" });
    await deleteObject(object);
    expect(standIn.objects.size).toBe(0);
  });

  it.each([
    ["another user", () => other],
    ["a signed-out visitor", () => anonymous],
  ])("keep %s from reading, overwriting, listing or deleting it", async (_who, who) => {
    const { storage } = who();
    const object = ref(storage, audioPath());
    await expect(getBytes(object)).rejects.toEqual(denied);
    await expect(getMetadata(object)).rejects.toEqual(denied);
    await expect(uploadBytes(object, new Uint8Array([6, 6, 6]))).rejects.toEqual(denied);
    await expect(listAll(ref(storage, folder()))).rejects.toEqual(denied);
    await expect(listAll(ref(storage, owner.user!.uid))).rejects.toEqual(denied);
    await expect(deleteObject(object)).rejects.toEqual(denied);
    expect(new Uint8Array(standIn.objects.get(audioPath())!.bytes)).toEqual(AUDIO);
  });

  it("allow nothing outside a user's own folder, not even listing the bucket", async () => {
    await expect(listAll(ref(owner.storage))).rejects.toEqual(denied);
    await expect(uploadBytes(ref(owner.storage, "shared/t1.m4a"), AUDIO)).rejects.toEqual(denied);
    await expect(uploadBytes(ref(other.storage, `${owner.user!.uid}/new.m4a`), AUDIO)).rejects.toEqual(denied);
    expect([...standIn.objects.keys()]).toEqual([audioPath()]);
  });
});
