// Starts the Firestore and Auth emulators once for the cloud tests and stops
// them at the end; the tests learn their addresses through inject().
import { fileURLToPath } from "node:url";
import type { TestProject } from "vitest/node";
import { startAuthEmulator, startFirestoreEmulator, type RunningEmulator } from "./emulators";

declare module "vitest" {
  export interface ProvidedContext {
    firestoreEmulatorHost: string;
    authEmulatorHost: string;
  }
}

const uiDir = fileURLToPath(new URL("../..", import.meta.url));

export default async function setup(project: TestProject) {
  const results = await Promise.allSettled([startFirestoreEmulator(`${uiDir}firestore.rules`), startAuthEmulator()]);
  const started = results.flatMap((result) => (result.status === "fulfilled" ? [result.value] : []));
  const stopAll = async () => {
    await Promise.all(started.map((emulator: RunningEmulator) => emulator.stop()));
  };
  const failure = results.find((result) => result.status === "rejected");
  if (failure) {
    await stopAll();
    throw failure.reason;
  }
  const [firestore, auth] = started;
  project.provide("firestoreEmulatorHost", firestore.host);
  project.provide("authEmulatorHost", auth.host);
  return stopAll;
}
