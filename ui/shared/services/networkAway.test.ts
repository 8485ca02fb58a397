import { describe, expect, it, vi } from "vitest";
import { FirebaseError } from "firebase/app";
import { isNetworkAway } from "./networkAway";
import { ServerUnreachableError, TaskStartUnconfirmedError, TaskUnknownError } from "./ServerApi";

vi.mock("./firebaseApp", () => ({ auth: { currentUser: null } }));

describe("which failures mean the network is away", () => {
  it.each([
    ["the server gave no answer", new ServerUnreachableError("The server cannot be reached: Load failed"), true],
    ["a fetch got no answer", new TypeError("Load failed"), true],
    [
      "the ID token's refresh got no answer",
      new FirebaseError("auth/network-request-failed", "Firebase: Error (auth/network-request-failed)."),
      true,
    ],
    [
      "Storage gave up retrying",
      Object.assign(new Error("Max retry time exceeded"), { code: "storage/retry-limit-exceeded" }),
      true,
    ],
    ["the host could not fetch FFmpeg", "Failed to convert WAV to M4A: Failed to download FFmpeg", true],
    [
      "the host could not fetch FFmpeg (as an error)",
      new Error("Failed to convert WAV to M4A: Failed to download FFmpeg"),
      true,
    ],
    [
      "the token was revoked",
      new FirebaseError("auth/user-token-expired", "Firebase: Error (auth/user-token-expired)."),
      false,
    ],
    ["the user is disabled", new FirebaseError("auth/user-disabled", "Firebase: Error (auth/user-disabled)."), false],
    [
      "Storage refused the upload",
      Object.assign(new Error("User does not have permission"), { code: "storage/unauthorized" }),
      false,
    ],
    [
      "a refusal whose text names the download",
      Object.assign(new Error("Failed to download FFmpeg"), { code: "storage/unauthorized" }),
      false,
    ],
    ["the server refused the start", new Error("API request failed with status 500"), false],
    ["the start's answer was lost", new TaskStartUnconfirmedError(), false],
    ["the server does not know the task", new TaskUnknownError("Failed to fetch task status: 404 "), false],
    ["FFmpeg failed on the audio", "Failed to convert WAV to M4A: FFmpeg conversion failed: bad input", false],
    [
      "the FFmpeg tool directory cannot be made",
      "Failed to convert WAV to M4A: Failed to create the FFmpeg tool directory",
      false,
    ],
    ["nothing", undefined, false],
  ])("%s: %s", (_what, failure, away) => {
    expect(isNetworkAway(failure)).toBe(away);
  });
});
