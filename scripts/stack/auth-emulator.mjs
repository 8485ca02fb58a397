// Runs the Firebase Auth emulator of the Firebase command-line tools (ui/ dev dependency)
// directly, without the tools' command line, which loads far more and waits on probes.
// Usage: node auth-emulator.mjs --project ID [--port N]; prints {"port": N} when listening.
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const require = createRequire(join(ROOT, 'ui/package.json'));
const arg = (name) => {
  const i = process.argv.indexOf(name);
  return i === -1 ? undefined : process.argv[i + 1];
};
const projectId = arg('--project');
if (!projectId) {
  console.error('usage: auth-emulator.mjs --project ID [--port N]');
  process.exit(2);
}
// No usage statistics and no update checks: nothing may leave the machine.
process.env.CI = 'true';
process.env.NO_UPDATE_NOTIFIER = '1';
const { createApp } = require('firebase-tools/lib/emulator/auth/server');
const { SingleProjectMode } = require('firebase-tools/lib/emulator/auth/index');
const app = await createApp(projectId, SingleProjectMode.ERROR);
const server = app.listen(Number(arg('--port') ?? 0), '127.0.0.1', () => {
  process.stdout.write(`${JSON.stringify({ port: server.address().port })}\n`);
});
const stop = () => {
  server.closeAllConnections?.();
  server.close(() => process.exit(0));
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
