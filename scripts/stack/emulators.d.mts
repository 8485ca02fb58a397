// Types of emulators.mjs for the front-end's TypeScript tests.
export interface RunningEmulator {
  /** "127.0.0.1:port" */
  host: string;
  port: number;
  pid: number;
  stop(): Promise<void>;
}

export function uiDir(): string;
export const FIRESTORE_PACKAGE: string;
export function findFirestoreEmulatorJar(): string;
export function findFirebaseCli(): string;
export function startFirestoreEmulator(options: { projectId: string; rulesPath?: string; port?: number }): Promise<RunningEmulator>;
export function startAuthEmulator(options: { projectId: string; port?: number }): Promise<RunningEmulator>;
