import { describe, expect, it } from "vitest";
import { readFileBytes } from "./host";
import { installPageApiStub } from "./testing/pageApiStub";

describe("readFileBytes", () => {
  it.each([
    ["a Uint8Array", () => new Uint8Array([0, 128, 255])],
    ["an ArrayBuffer", () => new Uint8Array([0, 128, 255]).buffer],
    ["a number array", () => [0, 128, 255]],
  ])("gives a Uint8Array of the bytes when the host answers %s", async (_, answer) => {
    const stub = installPageApiStub({ commands: { read_file_bytes: answer } });
    const bytes = await readFileBytes("/data/a.m4a");
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect(Array.from(bytes)).toEqual([0, 128, 255]);
    expect(stub.invoke).toHaveBeenLastCalledWith("read_file_bytes", { path: "/data/a.m4a" });
  });

  it("passes the host's error text through", async () => {
    installPageApiStub({
      commands: {
        read_file_bytes: () => {
          throw "Failed to get file metadata: No such file or directory";
        },
      },
    });
    await expect(readFileBytes("/nope")).rejects.toBe("Failed to get file metadata: No such file or directory");
  });
});
