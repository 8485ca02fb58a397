import { describe, expect, it } from "vitest";
import * as firebaseApp from "firebase/app";
import { deleteApp, initializeApp } from "firebase/app";
import { boundHeartbeatHeader, headerWithin } from "./firebaseHeartbeat";

const never = () => new Promise<string>(() => {});

describe("the usage header's wait", () => {
  it.each([
    ["an answer in time", () => Promise.resolve("header"), "header"],
    ["a read that fails", () => Promise.reject(new Error("idb-get")), ""],
    ["a read that never answers", never, ""],
  ])("%s", async (_what, read, expected) => {
    await expect(headerWithin(read, 20)).resolves.toBe(expected);
  });

  it("is bounded for the requests of an app whose IndexedDB never answers", async () => {
    const app = initializeApp({ apiKey: "key", appId: "1:1:web:1", projectId: "project" }, "heartbeat-test");
    try {
      const lookup = (
        firebaseApp as unknown as { _getProvider: (a: unknown, n: string) => { getImmediate(): unknown } }
      )._getProvider;
      const service = lookup(app, "heartbeat").getImmediate() as { getHeartbeatsHeader(): Promise<string> };
      service.getHeartbeatsHeader = never;
      boundHeartbeatHeader(app, 20);
      await expect(service.getHeartbeatsHeader()).resolves.toBe("");
    } finally {
      await deleteApp(app);
    }
  });
});
