// The local Firebase emulators the cloud tests talk to: the local stack's Auth emulator and
// Firestore emulator, each on a free loopback port of its own.
import {
  startAuthEmulator as startAuth,
  startFirestoreEmulator as startFirestore,
} from "../../../scripts/stack/emulators.mjs";
import type { RunningEmulator } from "../../../scripts/stack/emulators.mjs";

export type { RunningEmulator };
export { findFirestoreEmulatorJar } from "../../../scripts/stack/emulators.mjs";

export const EMULATOR_PROJECT_ID = "demo-test";

export function startFirestoreEmulator(rulesPath: string): Promise<RunningEmulator> {
  return startFirestore({ projectId: EMULATOR_PROJECT_ID, rulesPath });
}

export function startAuthEmulator(): Promise<RunningEmulator> {
  return startAuth({ projectId: EMULATOR_PROJECT_ID });
}
