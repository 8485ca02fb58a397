// saveAudio, checkFfmpegAvailable, getAudioUrl and the Storage handle against the page-API stub
// and the loopback Storage stand-in.
import { getDownloadURL, ref, uploadBytes } from "firebase/storage";
import { installPageApiStub, type CommandHandler } from "@/shared/appshell/testing/pageApiStub";
import { signInNewUser } from "@/test-support/cloud/firebaseTest";
import { startStorageStandIn } from "@/test-support/cloud/storageStandIn";
import { tesmorAudioPath } from "./storagePaths";

const storageStandIn = await startStorageStandIn(process.env.NEXT_PUBLIC_FIREBASE_STORAGE_BUCKET!);
process.env.NEXT_PUBLIC_FIREBASE_STORAGE_EMULATOR_HOST = storageStandIn.host;
const { auth, storage } = await import("./firebaseApp");
const { FFMPEG_NOT_AVAILABLE_TEXT, checkFfmpegAvailable, getAudioUrl, saveAudio } = await import("./audioUploader");
storage.maxOperationRetryTime = 1000;
storage.maxUploadRetryTime = 1000;

afterAll(() => storageStandIn.close());

const M4A = new Uint8Array([0, 0, 0, 0x20, 0x66, 0x74, 0x79, 0x70, 0x4d, 0x34, 0x41, 0x20, 7, 8]);

function host(commands: Record<string, CommandHandler> = {}) {
  return installPageApiStub({
    commands: {
      check_ffmpeg: () => true,
      convert_to_m4a: ({ wavPath, outputFilename }) =>
        `${String(wavPath).slice(0, String(wavPath).lastIndexOf("/"))}/${outputFilename}`,
      read_file_bytes: () => M4A,
      ...commands,
    },
  });
}

beforeEach(() => {
  storageStandIn.requests.length = 0;
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("checkFfmpegAvailable", () => {
  it.each([
    ["present", () => true, true],
    ["missing (the host fetches it on first use)", () => false, true],
    [
      "the call failing",
      () => {
        throw "no host";
      },
      false,
    ],
  ])("FFmpeg %s answers %s", async (_name, answer, expected) => {
    host({ check_ffmpeg: answer });
    expect(await checkFfmpegAvailable()).toBe(expected);
  });
});

describe("saveAudio", () => {
  it("converts beside the input, uploads the bytes once as audio/mp4 and answers a URL that serves them", async () => {
    const user = await signInNewUser(auth);
    const stub = host();

    const url = await saveAudio(user.uid, "/data/merged-recording-x.wav", "t1");

    expect(stub.invoke.mock.calls.map(([name, args]) => [name, args])).toEqual([
      ["check_ffmpeg", {}],
      ["convert_to_m4a", { wavPath: "/data/merged-recording-x.wav", outputFilename: "t1.m4a" }],
      ["read_file_bytes", { path: "/data/t1.m4a" }],
    ]);
    const stored = storageStandIn.objects.get(tesmorAudioPath(user.uid, "t1"));
    expect(stored?.contentType).toBe("audio/mp4");
    expect(new Uint8Array(stored!.bytes)).toEqual(M4A);
    expect(storageStandIn.requests.filter((r) => r.method === "POST")).toHaveLength(1);
    expect(new Uint8Array(await (await fetch(url)).arrayBuffer())).toEqual(M4A);
  });

  it("takes a number array from the host too, and a second upload replaces the first", async () => {
    const user = await signInNewUser(auth);
    host({ read_file_bytes: () => [1, 2, 3] });
    await saveAudio(user.uid, "/a/in.wav", "t2");
    host({ read_file_bytes: () => [9, 8] });
    await saveAudio(user.uid, "/a/in.wav", "t2");
    expect(new Uint8Array(storageStandIn.objects.get(tesmorAudioPath(user.uid, "t2"))!.bytes)).toEqual(
      new Uint8Array([9, 8]),
    );
  });

  it.each([
    [
      "the FFmpeg check fails",
      {
        check_ffmpeg: () => {
          throw "no host";
        },
      },
      FFMPEG_NOT_AVAILABLE_TEXT,
    ],
    [
      "the conversion fails",
      {
        convert_to_m4a: () => {
          throw "FFmpeg conversion failed";
        },
      },
      "FFmpeg conversion failed",
    ],
    [
      "the file cannot be read",
      {
        read_file_bytes: () => {
          throw "Failed to read file";
        },
      },
      "Failed to read file",
    ],
  ])("rejects and uploads nothing when %s", async (_name, commands: Record<string, CommandHandler>, reason) => {
    const user = await signInNewUser(auth);
    host(commands);
    const failure = saveAudio(user.uid, "/a/in.wav", "t3");
    await expect(failure).rejects.toThrow(reason);
    expect(storageStandIn.requests).toEqual([]);
    expect(console.error).toHaveBeenCalledWith("Error in saveAudio:", expect.anything());
  });

  it("rejects when Storage refuses the upload", async () => {
    const user = await signInNewUser(auth);
    host();
    storageStandIn.failPath(tesmorAudioPath(user.uid, "t4"), 403);
    await expect(saveAudio(user.uid, "/a/in.wav", "t4")).rejects.toMatchObject({ code: "storage/unauthorized" });
  });
});

describe("getAudioUrl", () => {
  it("answers the stored audio's URL, or null when there is none", async () => {
    const user = await signInNewUser(auth);
    host();
    await saveAudio(user.uid, "/a/in.wav", "t5");
    const url = await getAudioUrl(user.uid, "t5");
    expect(new Uint8Array(await (await fetch(url!)).arrayBuffer())).toEqual(M4A);

    expect(await getAudioUrl(user.uid, "none")).toBeNull();
    expect(console.error).toHaveBeenCalledWith("Error fetching audio URL:", expect.anything());
  });
});

describe("Storage handle", () => {
  it("uploads with the content type and serves the bytes through the download URL", async () => {
    const user = await signInNewUser(auth);
    const path = tesmorAudioPath(user.uid, "abc");
    expect(path).toBe(`${user.uid}/savedTesmors/abc.m4a`);
    const bytes = new Uint8Array([1, 2, 3, 4, 5]);

    const uploaded = await uploadBytes(ref(storage, path), bytes, { contentType: "audio/mp4" });
    expect(uploaded.metadata).toMatchObject({ fullPath: path, contentType: "audio/mp4", size: 5 });

    const url = await getDownloadURL(ref(storage, path));
    expect(url.startsWith(`http://${storageStandIn.host}/`)).toBe(true);
    const download = await fetch(url);
    expect(download.headers.get("content-type")).toBe("audio/mp4");
    expect(new Uint8Array(await download.arrayBuffer())).toEqual(bytes);

    await expect(getDownloadURL(ref(storage, tesmorAudioPath(user.uid, "missing")))).rejects.toMatchObject({
      code: "storage/object-not-found",
    });
  });
});
