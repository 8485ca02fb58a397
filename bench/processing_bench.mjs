// The processing page's road for a 60-minute meeting in the real app on the local stack, from the
// start of the merge to the finished upload, split by step:
// - merge: the page opened until the stored record carries the merged path;
// - pause: the page's fixed wait before the server stage;
// - notes, name and FFmpeg check: until the converter starts;
// - convert: the FFmpeg child process's life;
// - read and upload: FFmpeg gone until the server is asked to start the task (after the upload
//   and its download URL).
// The tracks are a microphone at 48 kHz stereo and the system sound at 44.1 kHz mono (≈ 1 GB).
//   TESMORS_EXE=build/tesmors scripts/with-test-env.sh node bench/processing_bench.mjs [minutes]
import { closeSync, mkdirSync, openSync, readFileSync, readdirSync, statSync, writeSync } from 'node:fs';
import path from 'node:path';
import { start } from '../scripts/stack/stack.mjs';
import { EXE, startApp } from '../tests/e2e/lib/app.mjs';
import { signInWithGoogle } from '../tests/e2e/lib/ui.mjs';

const minutes = Number(process.argv[2] || 60);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A 16-bit WAV of a tone with a little noise, written in slices so the whole track is never in memory.
function writeTrack(file, seconds, rate, channels, freq) {
  const frames = seconds * rate;
  const fd = openSync(file, 'w');
  const header = Buffer.alloc(44);
  const dataBytes = frames * channels * 2;
  header.write('RIFF', 0); header.writeUInt32LE(36 + dataBytes, 4); header.write('WAVE', 8); header.write('fmt ', 12);
  header.writeUInt32LE(16, 16); header.writeUInt16LE(1, 20); header.writeUInt16LE(channels, 22); header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * channels * 2, 28); header.writeUInt16LE(channels * 2, 32); header.writeUInt16LE(16, 34);
  header.write('data', 36); header.writeUInt32LE(dataBytes, 40);
  writeSync(fd, header);
  const slice = rate * 10;
  const buf = Buffer.alloc(slice * channels * 2);
  for (let at = 0; at < frames; at += slice) {
    const n = Math.min(slice, frames - at);
    for (let i = 0; i < n; i++) {
      const v = Math.round(6000 * Math.sin((2 * Math.PI * freq * (at + i)) / rate) + (Math.random() - 0.5) * 400);
      for (let c = 0; c < channels; c++) buf.writeInt16LE(v, (i * channels + c) * 2);
    }
    writeSync(fd, buf, 0, n * channels * 2);
  }
  closeSync(fd);
}

// True while an FFmpeg child converts to this output name.
function converting(name) {
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const cmd = readFileSync(`/proc/${d}/cmdline`, 'latin1');
      if (cmd.includes('ffmpeg') && cmd.includes(name)) return true;
    } catch {}
  }
  return false;
}

async function until(check, what, timeoutMs, everyMs = 50) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return Date.now();
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(everyMs);
  }
}

const stack = await start();
const app = await startApp();
try {
  stack.browser.register(app.env, { appExe: EXE });
  const uid = await signInWithGoogle(app, stack);
  // The task never ends: the measurement stops at its start.
  stack.server.scriptTasks(['PROCESSING']);

  const dir = path.join(app.home, '.local/share', 'orbena.korvel.tesmors.mac');
  mkdirSync(dir, { recursive: true });
  const at = new Date().toISOString().replace(/[:.]/g, '-');
  const mic = path.join(dir, `mic-recording-${at}.wav`);
  const sys = path.join(dir, `sys-recording-${at}.wav`);
  console.log(`writing ${minutes} minutes of tracks...`);
  writeTrack(mic, minutes * 60, 48000, 2, 440);
  writeTrack(sys, minutes * 60, 44100, 1, 1000);
  const wavMb = (statSync(mic).size + statSync(sys).size) / 1e6;

  const tesmorId = `bench${Date.now()}`;
  await stack.firestore.setDocument(`users/${uid}/tesmors/${tesmorId}`, {
    id: tesmorId, name: '', emoji: '\u{1F399}\u{FE0F}', dateCreated: new Date(), durationInSeconds: minutes * 60,
    tesmorType: 'audioRecording', status: 'processing',
  });
  const record = {
    title: 'Benchmark', notes: 'notes', micFilePath: mic, sysFilePath: sys,
    recordingDate: 'January 31, 2025', recordingDuration: `${minutes}:00`, tesmorId,
  };
  await app.execute('localStorage.setItem("recordingData", arguments[0])', [JSON.stringify(record)]);

  const t0 = Date.now();
  await app.wd('POST', '/url', { url: 'appshell://localhost/create-new-tesmor/processing-audio' });
  const merged = await until(async () => {
    try {
      return JSON.parse(await app.execute('return localStorage.getItem("recordingData")'))?.mergedAudioPath;
    } catch {
      return false;
    }
  }, 'the merge', 600000, 100);
  const convertStart = await until(() => converting(`${tesmorId}.m4a`), 'FFmpeg to start', 60000, 20);
  const convertEnd = await until(() => !converting(`${tesmorId}.m4a`), 'FFmpeg to finish', 900000, 100);
  await until(() => stack.server.requestsTo('/api/start-tesmors-task-desktop').length > 0, 'the task start', 600000);
  const uploaded = stack.server.requestsTo('/api/start-tesmors-task-desktop')[0].receivedAt;
  const m4aMb = (await stack.storage.objects()).find((o) => o.path.endsWith(`${tesmorId}.m4a`)).size / 1e6;

  const row = (what, ms) => console.log(`${what.padEnd(36)} ${(ms / 1000).toFixed(2).padStart(9)} s`);
  console.log(`${minutes}-minute meeting: ${wavMb.toFixed(0)} MB of WAV, ${m4aMb.toFixed(1)} MB of M4A`);
  row('merge (page open to merged)', merged - t0);
  row('pause, notes, name, FFmpeg check', convertStart - merged);
  row('convert', convertEnd - convertStart);
  row('read and upload', uploaded - convertEnd);
  row('total, merge start to upload done', uploaded - t0);
} finally {
  await app.quit();
  await stack.stop();
}
