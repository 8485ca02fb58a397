// Starts and stops the local Firebase emulators that the cloud tests talk to:
// the Auth emulator of the Firebase command-line tools and the Firestore
// emulator jar of the Google Cloud CLI. Both listen on loopback only.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const EMULATOR_PROJECT_ID = "demo-test";
const LOOPBACK = "127.0.0.1";
const START_DEADLINE_MS = 120_000;

export interface RunningEmulator {
  /** "127.0.0.1:port" */
  host: string;
  stop(): Promise<void>;
}

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, LOOPBACK, () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

function collectOutput(child: ChildProcess): () => string {
  let output = "";
  const append = (chunk: Buffer) => {
    output = (output + chunk.toString()).slice(-8000);
  };
  child.stdout?.on("data", append);
  child.stderr?.on("data", append);
  return () => output;
}

async function waitUntilAnswering(url: string, child: ChildProcess, output: () => string, name: string) {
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
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  child.kill("SIGKILL");
  throw new Error(`${name} did not answer within ${START_DEADLINE_MS} ms:\n${output()}`);
}

function stopper(child: ChildProcess, signal: NodeJS.Signals, cleanup?: () => void) {
  return () =>
    new Promise<void>((resolve) => {
      const done = () => {
        clearTimeout(force);
        cleanup?.();
        resolve();
      };
      if (child.exitCode !== null || child.signalCode !== null) return done();
      const force = setTimeout(() => child.kill("SIGKILL"), 10_000);
      child.once("exit", done);
      child.kill(signal);
    });
}

export function findFirestoreEmulatorJar(): string {
  const fromEnv = process.env.FIRESTORE_EMULATOR_JAR;
  if (fromEnv) return fromEnv;
  try {
    const listed = execFileSync("dpkg", ["-L", "google-cloud-cli-firestore-emulator"], { encoding: "utf8" })
      .split("\n")
      .find((line) => line.endsWith("/cloud-firestore-emulator.jar"));
    if (listed && existsSync(listed)) return listed;
  } catch {
    // package not installed; reported below
  }
  throw new Error(
    "Firestore emulator not found: install the Debian package google-cloud-cli-firestore-emulator " +
      "or point FIRESTORE_EMULATOR_JAR at cloud-firestore-emulator.jar",
  );
}

export async function startFirestoreEmulator(rulesPath: string): Promise<RunningEmulator> {
  const jar = findFirestoreEmulatorJar();
  const port = await freePort();
  const child = spawn(
    process.env.JAVA || "java",
    [
      "-cp",
      jar,
      "com.google.cloud.datastore.emulator.firestore.CloudFirestore",
      "--host",
      LOOPBACK,
      "--port",
      String(port),
      "--rules",
      rulesPath,
      "--project_id",
      EMULATOR_PROJECT_ID,
      "--single_project_mode",
      "true",
    ],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  const output = collectOutput(child);
  const host = `${LOOPBACK}:${port}`;
  await waitUntilAnswering(`http://${host}/`, child, output, "Firestore emulator");
  return { host, stop: stopper(child, "SIGTERM") };
}

/**
 * Runs the Auth emulator alone (the tools' Java-based emulators need a newer
 * Java than Debian's). The tools get a private config folder and temporary
 * folder, so parallel runs do not share the hub's locator file.
 */
export async function startAuthEmulator(firebaseJsonPath: string, firebaseCli: string): Promise<RunningEmulator> {
  const [port, hubPort, loggingPort] = [await freePort(), await freePort(), await freePort()];
  const workDir = mkdtempSync(join(tmpdir(), "tesmors-auth-emulator-"));
  const base = JSON.parse(readFileSync(firebaseJsonPath, "utf8"));
  const config = {
    emulators: {
      ...base.emulators,
      auth: { host: LOOPBACK, port },
      hub: { host: LOOPBACK, port: hubPort },
      logging: { host: LOOPBACK, port: loggingPort },
      ui: { enabled: false },
    },
  };
  delete config.emulators.firestore;
  const configPath = join(workDir, "firebase.json");
  writeFileSync(configPath, JSON.stringify(config));

  const child = spawn(
    process.execPath,
    [firebaseCli, "emulators:start", "--only", "auth", "--project", EMULATOR_PROJECT_ID, "--config", configPath],
    {
      cwd: workDir,
      stdio: ["ignore", "pipe", "pipe"],
      env: {
        ...process.env,
        // CI skips the tools' start-up network checks; nothing else may leave the machine.
        CI: "true",
        NO_UPDATE_NOTIFIER: "1",
        TMPDIR: workDir,
        XDG_CONFIG_HOME: join(workDir, "config"),
      },
    },
  );
  const output = collectOutput(child);
  const host = `${LOOPBACK}:${port}`;
  const cleanup = () => rmSync(workDir, { recursive: true, force: true });
  try {
    await waitUntilAnswering(`http://${host}/`, child, output, "Auth emulator");
  } catch (error) {
    cleanup();
    throw error;
  }
  return { host, stop: stopper(child, "SIGINT", cleanup) };
}
