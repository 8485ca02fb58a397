// The Firebase Auth emulator (Firebase command-line tools, from the front-end's dev
// dependencies) and the Firestore emulator (the Google Cloud CLI's jar, run on Java 17).
// Both listen on loopback ports of their own; the front routes to them.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { LOOPBACK, collectOutput, freePort, sleep, stopChild } from './util.mjs';

// Resolved when used: a test runner may load this module where its URL is not a file's.
const here = () => fileURLToPath(new URL('.', import.meta.url));
export const uiDir = () => join(here(), '../../ui');
const START_DEADLINE_MS = 120_000;

async function waitUntilAnswering(url, child, output, name) {
  const deadline = Date.now() + START_DEADLINE_MS;
  while (Date.now() < deadline) {
    if (child.exitCode !== null || child.signalCode !== null) {
      throw new Error(`${name} exited during start-up:\n${output()}`);
    }
    try {
      const response = await fetch(url);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await sleep(100);
  }
  child.kill('SIGKILL');
  throw new Error(`${name} did not answer within ${START_DEADLINE_MS} ms:\n${output()}`);
}

export const FIRESTORE_PACKAGE = 'google-cloud-cli-firestore-emulator';

export function findFirestoreEmulatorJar() {
  const fromEnv = process.env.FIRESTORE_EMULATOR_JAR;
  if (fromEnv) {
    if (existsSync(fromEnv)) return fromEnv;
    throw new Error(`FIRESTORE_EMULATOR_JAR names a file that does not exist: ${fromEnv}`);
  }
  try {
    const listed = execFileSync('dpkg', ['-L', FIRESTORE_PACKAGE], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] })
      .split('\n')
      .find((line) => line.endsWith('/cloud-firestore-emulator.jar'));
    if (listed && existsSync(listed)) return listed;
  } catch {
    // package not installed; reported below
  }
  throw new Error(
    `Firestore emulator not found: install the Debian package ${FIRESTORE_PACKAGE} (Google Cloud CLI apt repository) ` +
      'or point FIRESTORE_EMULATOR_JAR at cloud-firestore-emulator.jar',
  );
}

function findJava() {
  const java = process.env.JAVA || 'java';
  try {
    execFileSync(java, ['-version'], { stdio: 'ignore' });
  } catch {
    throw new Error('Java not found: the Firestore emulator needs Java 17 (Debian package openjdk-17-jre-headless)');
  }
  return java;
}

export function findFirebaseCli() {
  const cli = join(uiDir(), 'node_modules/firebase-tools/lib/bin/firebase.js');
  if (!existsSync(cli)) {
    throw new Error(`Firebase command-line tools not found at ${cli}: run "npm ci" in ui/ (scripts/build.sh does)`);
  }
  return cli;
}

/** Starts the Firestore emulator with the given rules; resolves {host, port, stop}. */
export async function startFirestoreEmulator({ projectId, rulesPath = join(uiDir(), 'firestore.rules'), port }) {
  // A port found free can be taken by another of the stack's servers starting beside it before
  // the emulator binds it: a start of its own port is tried again on another.
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await launchFirestoreEmulator({ projectId, rulesPath, port: port || (await freePort()) });
    } catch (error) {
      if (port || attempt >= 3 || !String(error?.message).includes('Address already in use')) throw error;
    }
  }
}

async function launchFirestoreEmulator({ projectId, rulesPath, port }) {
  const jar = findFirestoreEmulatorJar();
  const java = findJava();
  const child = spawn(
    java,
    [
      '-cp', jar, 'com.google.cloud.datastore.emulator.firestore.CloudFirestore',
      '--host', LOOPBACK, '--port', String(port),
      '--rules', rulesPath,
      '--project_id', projectId,
      '--single_project_mode', 'true',
    ],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  const output = collectOutput(child);
  const host = `${LOOPBACK}:${port}`;
  await waitUntilAnswering(`http://${host}/`, child, output, 'Firestore emulator');
  return { host, port, pid: child.pid, stop: () => stopChild(child, 'SIGTERM') };
}

/**
 * Runs the Auth emulator alone (the tools' Java-based emulators need a newer Java than
 * Debian's), straight from the tools' package (auth-emulator.mjs).
 */
export async function startAuthEmulator({ projectId, port = 0 }) {
  findFirebaseCli();
  const child = spawn(process.execPath, [join(here(), 'auth-emulator.mjs'), '--project', projectId, '--port', String(port)], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const output = collectOutput(child);
  let bound;
  try {
    bound = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`Auth emulator did not start within ${START_DEADLINE_MS} ms:\n${output()}`)), START_DEADLINE_MS);
      createInterface({ input: child.stdout }).once('line', (line) => {
        clearTimeout(timer);
        try {
          resolve(JSON.parse(line).port);
        } catch {
          reject(new Error(`Auth emulator: unexpected output ${line}`));
        }
      });
      child.once('exit', () => {
        clearTimeout(timer);
        reject(new Error(`Auth emulator exited during start-up:\n${output()}`));
      });
    });
  } catch (error) {
    await stopChild(child, 'SIGKILL');
    throw error;
  }
  return { host: `${LOOPBACK}:${bound}`, port: bound, pid: child.pid, stop: () => stopChild(child, 'SIGTERM') };
}
