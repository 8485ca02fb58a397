// read_file_bytes through the real app's bridge: how long the page waits until it holds a
// Uint8Array of a one-hour M4A's bytes (58 MB), split into transfer, JSON.parse and the copy.
// Run: TESMORS_EXE=build/tesmors TESMORS_SOURCE_DIR=$PWD scripts/with-test-env.sh node bench/file_bytes_bench.mjs [MB] [runs]
import { randomBytes } from 'node:crypto';
import { writeFileSync, rmSync, mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp } from '../tests/e2e/lib/app.mjs';

const mb = Number(process.argv[2] || 58);
const runs = Number(process.argv[3] || 3);
const dir = mkdtempSync(path.join(os.tmpdir(), 'tesmors-bytes-bench-'));
const file = path.join(dir, 'meeting.m4a');
// Compressed audio looks like random bytes.
writeFileSync(file, randomBytes(mb * 1000 * 1000));

const app = await startApp();
try {
  await app.pageReady();
  await app.setTimeouts(600000);
  for (let i = 0; i < runs; i++) {
    // The way the front-end calls it: invoke, then a Uint8Array for the upload.
    const whole = await app.executeAsync(`const done = arguments[arguments.length - 1];
      const t0 = performance.now();
      window.__APPSHELL__.core.invoke('read_file_bytes', { path: arguments[0] }).then((arr) => {
        const bytes = new Uint8Array(arr);
        done({ ms: performance.now() - t0, length: bytes.length });
      }, (e) => done({ error: String(e) }));`, [file]);
    // The same steps one at a time.
    const parts = await app.executeAsync(`const done = arguments[arguments.length - 1];
      const t0 = performance.now();
      fetch('ipc://localhost/read_file_bytes', { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify({ path: arguments[0] }) })
        .then((r) => r.text()).then((text) => {
          const t1 = performance.now();
          const arr = JSON.parse(text);
          const t2 = performance.now();
          const bytes = new Uint8Array(arr);
          const t3 = performance.now();
          done({ fetch: t1 - t0, parse: t2 - t1, copy: t3 - t2, chars: text.length, length: bytes.length });
        }, (e) => done({ error: String(e) }));`, [file]);
    if (whole.error || parts.error) throw new Error(whole.error || parts.error);
    console.log(`run ${i + 1}: invoke to Uint8Array ${whole.ms.toFixed(0)} ms (${whole.length} bytes); ` +
      `host+transfer ${parts.fetch.toFixed(0)} ms for ${(parts.chars / 1e6).toFixed(1)} MB of JSON, ` +
      `JSON.parse ${parts.parse.toFixed(0)} ms, Uint8Array ${parts.copy.toFixed(0)} ms`);
  }
} finally {
  await app.quit();
  rmSync(dir, { recursive: true, force: true });
}
