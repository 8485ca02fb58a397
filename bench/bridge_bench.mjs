// The bridge's figures in the real app beside their floors, in one run:
// - get_timer_state on the entry page (1,000 sequential calls: median, p99; 1,000 at once)
//   beside a minimal page's message-handler and custom-scheme round trips (webview_floor_bench);
// - read_file_bytes of a one-hour M4A until the page holds a Uint8Array, beside a plain disk
//   read of the same file and a minimal page reading a 34 MB binary body from a custom scheme
//   and from a loopback HTTP server (the carrier the app uses), and the web process's growth
//   across ten calls;
// - the web process's CPU while the entry page is left alone.
// Build with -DTESMORS_BUILD_BENCH=ON, then:
//   TESMORS_EXE=build/tesmors scripts/with-test-env.sh node bench/bridge_bench.mjs [MB]
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { EXE, startApp } from '../tests/e2e/lib/app.mjs';

const mb = Number(process.argv[2] || 34);
const floorExe = process.env.TESMORS_FLOOR_EXE || path.join(path.dirname(EXE), 'bench', 'webview_floor_bench');

// The same measurement as the floor page's.
const MEASURE = readFileSync(new URL('./round_trip.js', import.meta.url), 'utf8');

// The app's web processes.
function webPids(tag) {
  const pids = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (!readFileSync(`/proc/${d}/cmdline`, 'latin1').includes('WebKitWebProcess')) continue;
      if (readFileSync(`/proc/${d}/environ`, 'latin1').includes(`TESMORS_E2E_TAG=${tag}\0`)) pids.push(d);
    } catch {}
  }
  return pids;
}
// Resident memory (MB) of the app's web processes.
const webRss = (tag) =>
  webPids(tag).reduce((kb, d) => kb + Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${d}/status`, 'latin1'))[1]), 0) / 1024;
// CPU time (s) of the app's web processes.
const webCpu = (tag) =>
  webPids(tag).reduce((t, d) => {
    const f = readFileSync(`/proc/${d}/stat`, 'latin1').split(') ')[1].split(' ');
    return t + (Number(f[11]) + Number(f[12])) / 100;
  }, 0);

const row = (what, value, floor, target) =>
  console.log(`${what.padEnd(44)} ${value.padStart(12)} ${floor.padStart(12)} ${target.padStart(12)}`);
const ms = (x) => `${x.toFixed(x < 10 ? 2 : 0)} ms`;

const floor = JSON.parse(execFileSync(floorExe, { encoding: 'utf8', timeout: 120000 }).trim().split('\n').pop());

const dir = mkdtempSync(path.join(os.tmpdir(), 'tesmors-bridge-bench-'));
const file = path.join(dir, 'meeting.m4a');
// Compressed audio looks like random bytes.
writeFileSync(file, randomBytes(mb * 1000 * 1000));

const app = await startApp();
try {
  await app.setTimeouts(600000);
  const tag = app.env.TESMORS_E2E_TAG;
  // The entry page left alone (its logo pulses).
  await new Promise((r) => setTimeout(r, 1000));
  const cpu0 = webCpu(tag);
  await new Promise((r) => setTimeout(r, 3000));
  const idle = ((webCpu(tag) - cpu0) / 3) * 100;
  const bridge = await app.executeAsync(`const done = arguments[arguments.length - 1];
    ${MEASURE}
    measure(() => window.__APPSHELL__.core.invoke('get_timer_state', {}), 1000).then(done);`);

  // Disk read of the same file from the page cache: the floor of read_file_bytes.
  readFileSync(file);
  const reads = [];
  for (let i = 0; i < 5; i++) {
    const t = process.hrtime.bigint();
    readFileSync(file);
    reads.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  reads.sort((a, b) => a - b);

  const bytesRuns = [];
  let rssFirst = 0;
  for (let i = 0; i < 10; i++) {
    const r = await app.executeAsync(`const done = arguments[arguments.length - 1];
      const t0 = performance.now();
      window.__APPSHELL__.core.invoke('read_file_bytes', { path: arguments[0] }).then(
        (bytes) => done({ ms: performance.now() - t0, uint8: bytes instanceof Uint8Array, length: bytes.length }),
        (e) => done({ error: String(e) }));`, [file]);
    if (r.error || !r.uint8 || r.length !== mb * 1000 * 1000) throw new Error(JSON.stringify(r));
    bytesRuns.push(r.ms);
    if (i === 0) rssFirst = webRss(tag);
  }
  const rssLast = webRss(tag);
  const sorted = [...bytesRuns].sort((a, b) => a - b);

  row('figure', 'app', 'floor', 'target');
  row('web process CPU, entry page idle', `${idle.toFixed(0)} %`, '', '');
  row('get_timer_state median (1,000 sequential)', ms(bridge.median), ms(floor.message.median), '≤ 0.5 ms');
  row('get_timer_state p99 (1,000 sequential)', ms(bridge.p99), ms(floor.message.p99), '≤ 2 ms');
  row('get_timer_state, 1,000 at once (median of 5)', ms(bridge.concurrent), ms(floor.message.concurrent), '≤ 50 ms');
  row('  custom-scheme fetch floor: median, at once', '', `${ms(floor.fetch.median)}, ${ms(floor.fetch.concurrent)}`, '');
  row(`read_file_bytes ${mb} MB to Uint8Array (median of 10)`, ms(sorted[5]), '', '≤ 500 ms');
  row('  disk read of the file', '', ms(reads[2]), '');
  row(`  34 MB body on a minimal page: custom scheme`, '', ms(floor.body), '');
  row(`  34 MB body on a minimal page: loopback HTTP`, '', ms(floor.httpBody), '');
  row('web process growth, calls 2 to 10', `${(rssLast - rssFirst).toFixed(0)} MB`, '', `≈ 0 MB`);
} finally {
  await app.quit();
  rmSync(dir, { recursive: true, force: true });
}
