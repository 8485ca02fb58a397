// Other local programs' idle connections to the media server, in the real app started with the
// common soft open-file limit: its own media and commands keep working, and nothing spins.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { startApp } from './lib/app.mjs';

let app;
let media;
const sockets = [];
before(async () => {
  media = mkdtempSync(path.join(os.tmpdir(), 'tesmors-asset-'));
  app = await startApp({ softOpenFiles: 1024 });
});
after(async () => {
  for (const s of sockets) s.destroy();
  await app?.quit();
  if (media) rmSync(media, { recursive: true, force: true });
});

function writeWav(file, seconds, rate = 16000) {
  const n = seconds * rate;
  const b = Buffer.alloc(44 + n * 2);
  b.write('RIFF', 0); b.writeUInt32LE(36 + n * 2, 4); b.write('WAVE', 8); b.write('fmt ', 12);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34); b.write('data', 36);
  b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  writeFileSync(file, b);
}

const limits = (pid) => {
  const line = readFileSync(`/proc/${pid}/limits`, 'utf8').split('\n').find((l) => l.startsWith('Max open files'));
  const [soft, hard] = line.trim().split(/\s+/).slice(3, 5);
  return { soft, hard };
};
const cpuTicks = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]); // utime + stime
};

test('1,100 idle connections leave the media and the commands working', async () => {
  const pid = app.hostPid();
  assert.ok(pid, 'the host process');
  // Started at 1,024, the app runs at its hard limit.
  const { soft, hard } = limits(pid);
  assert.equal(soft, hard);

  const wav = path.join(media, 'meeting.wav');
  writeWav(wav, 5);
  const url = await app.execute(`return window.__APPSHELL__.core.convertFileSrc(arguments[0])`, [wav]);
  const { port } = new URL(url);
  await Promise.all(Array.from({ length: 1100 }, () => new Promise((resolve, reject) => {
    const s = net.connect(Number(port), '127.0.0.1', () => resolve());
    s.on('error', reject);
    s.on('close', () => {}); // the server drops some of them; that is the point
    sockets.push(s);
  })));
  await new Promise((r) => setTimeout(r, 1000));

  const before = cpuTicks(pid);
  await new Promise((r) => setTimeout(r, 2000));
  const ticks = cpuTicks(pid) - before; // 100 a second of one core
  assert.ok(ticks < 100, `the host used ${ticks} ticks in 2 s with nothing to do`);

  const r = await app.executeAsync(`const done = arguments[arguments.length - 1];
    const a = new Audio(arguments[0]);
    a.onerror = () => done({ error: a.error ? a.error.code + ' ' + a.error.message : 'error' });
    a.onloadedmetadata = () => done({ duration: a.duration });
    setTimeout(() => done({ error: 'timeout' }), 20000);`, [url]);
  assert.equal(r.error, undefined, r.error);
  assert.ok(Math.abs(r.duration - 5) < 0.5, `duration ${r.duration}`);

  const list = await app.invoke('list_recordings', {});
  assert.equal(list.ok, true, list.error);
  const timer = await app.invoke('start_timer', { title: 'After the flood' });
  assert.equal(timer.ok, true, timer.error);
});
