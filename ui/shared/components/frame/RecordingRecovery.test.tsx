import { render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { browserLocation } from "@/shared/lib/location";
import { PROCESSING_ROUTE, RECORDING_DATA_KEY } from "@/shared/storage/keys";
import { RecordingRecovery } from "./RecordingRecovery";

function setup(path: string, stored: string | null) {
  window.history.replaceState(null, "", path);
  if (stored !== null) localStorage.setItem(RECORDING_DATA_KEY, stored);
  const replace = vi.spyOn(browserLocation, "replace").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
  render(<RecordingRecovery />);
  return { replace, remaining: () => localStorage.getItem(RECORDING_DATA_KEY) };
}

const record = (fields: Record<string, unknown>) => JSON.stringify(fields);

afterEach(() => window.history.replaceState(null, "", "/"));

describe("RecordingRecovery", () => {
  it.each([
    ["title and only sysFilePath", record({ title: "Weekly", micFilePath: "", sysFilePath: "/d/sys.wav" })],
    ["title and only micFilePath", record({ title: "Weekly", micFilePath: "/d/mic.wav" })],
    ["title and both paths", record({ title: "W", micFilePath: "/d/m.wav", sysFilePath: "/d/s.wav" })],
  ])("resumes processing for %s", (_name, stored) => {
    const { replace, remaining } = setup("/tabs/home", stored);
    expect(replace).toHaveBeenCalledWith(PROCESSING_ROUTE);
    expect(remaining()).toBe(stored);
  });

  it.each([
    ["an empty title", record({ title: "", micFilePath: "/d/mic.wav", sysFilePath: "/d/sys.wav" })],
    ["no title", record({ micFilePath: "/d/mic.wav" })],
    ["no paths", record({ title: "Weekly", micFilePath: "", sysFilePath: "" })],
    ["a non-string title", record({ title: 5, micFilePath: "/d/mic.wav" })],
    ["invalid JSON", "{not json"],
    ["JSON null", "null"],
  ])("removes the key for %s and stays", (_name, stored) => {
    const { replace, remaining } = setup("/tabs/home", stored);
    expect(replace).not.toHaveBeenCalled();
    expect(remaining()).toBeNull();
  });

  it("reads nothing on the processing page", () => {
    const getItem = vi.spyOn(Storage.prototype, "getItem");
    const stored = record({ title: "", micFilePath: "" });
    const { replace, remaining } = setup(`${PROCESSING_ROUTE}?x=1`, stored);
    expect(getItem).not.toHaveBeenCalled();
    expect(replace).not.toHaveBeenCalled();
    expect(remaining()).toBe(stored);
  });

  it("does nothing without stored data", () => {
    const { replace } = setup("/tabs/home", null);
    expect(replace).not.toHaveBeenCalled();
  });
});
