// Runs the local stack until SIGTERM or SIGINT (what scripts/stack.sh starts in the
// background). Prints one line of JSON with the addresses once everything answers.
import { start } from './stack.mjs';

const stack = await start({ keysDir: process.env.TESMORS_STACK_KEYS || undefined }).catch((error) => {
  console.error(String(error?.message ?? error));
  process.exit(1);
});
const { front, apiUrl, webUrl, updateEndpoint, emulators, pids } = stack;
process.stdout.write(`${JSON.stringify({ ready: true, pid: process.pid, front, apiUrl, webUrl, updateEndpoint, emulators, pids })}\n`);
let stopping = false;
const stop = async () => {
  if (stopping) return;
  stopping = true;
  await stack.stop();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
