// The document writes of the upload and processing screens, against the emulators.
import { signOut, type User } from "firebase/auth";
import { doc, setDoc } from "firebase/firestore";
import { adminGetDocument, adminListDocumentIds, signInNewUser } from "@/test-support/cloud/firebaseTest";
import { auth, db } from "./firebaseApp";
import {
  TESMOR_DATA_DOCUMENTS,
  TesmorErrorType,
  createUploadTesmor,
  deleteTesmorDocuments,
  markTesmorFailed,
  mergeTesmorName,
  tesmorStored,
} from "./tesmorStore";

let user: User;

beforeEach(async () => {
  user = await signInNewUser(auth);
});

const put = (path: string, fields: Record<string, unknown>) => {
  const [first, ...rest] = `users/${user.uid}/${path}`.split("/");
  return setDoc(doc(db, first, ...rest), fields);
};

describe("processing writes", () => {
  it("an upload's document, then its name and a failure merged into it", async () => {
    const id = await createUploadTesmor();
    await tesmorStored(id, user);
    const path = `users/${user.uid}/tesmors/${id}`;
    const created = await adminGetDocument(path);
    expect(created).toEqual({
      id,
      name: "",
      emoji: "\u{1F3B5}",
      dateCreated: expect.any(Date),
      durationInSeconds: 0,
      tesmorType: "audioUpload",
      status: "processing",
    });

    await mergeTesmorName(id, "Board meeting");
    await markTesmorFailed(id, TesmorErrorType.TRANSCODING_FAILED, "broken");
    await tesmorStored(id, user);
    expect(await adminGetDocument(path)).toEqual({
      ...created,
      name: "Board meeting",
      status: "error",
      error: { type: "TRANSCODING_FAILED", message: "broken" },
    });
  });

  it("deletes the four data documents and the tesmor, and leaves other tesmors alone", async () => {
    await put("tesmors/t1", { id: "t1" });
    for (const name of TESMOR_DATA_DOCUMENTS) await put(`tesmors/t1/data/${name}`, { x: 1 });
    await put("tesmors/t2", { id: "t2" });

    await deleteTesmorDocuments("t1");
    await tesmorStored("t1", user);
    expect(await adminListDocumentIds(`users/${user.uid}/tesmors/t1/data`)).toEqual([]);
    expect(await adminListDocumentIds(`users/${user.uid}/tesmors`)).toEqual(["t2"]);
    // Nothing to delete is not a failure.
    await expect(deleteTesmorDocuments("t1")).resolves.toBeUndefined();
    await expect(tesmorStored("t1", user)).resolves.toBeUndefined();
  });

  it.each([
    ["createUploadTesmor", () => createUploadTesmor()],
    ["mergeTesmorName", () => mergeTesmorName("t1", "x")],
    ["markTesmorFailed", () => markTesmorFailed("t1", TesmorErrorType.SYSTEM_ERROR, "x")],
    ["deleteTesmorDocuments", () => deleteTesmorDocuments("t1")],
  ])("%s logs and rethrows when signed out", async (_name, write) => {
    await signOut(auth);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(write()).rejects.toThrow("No user is signed in");
    expect(error).toHaveBeenCalledTimes(1);
  });
});
