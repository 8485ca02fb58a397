// Test audio files.
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

// A mono 16-bit WAV of a 440 Hz sine tone.
export function writeWav(file, seconds, rate = 16000) {
  const n = seconds * rate;
  const b = Buffer.alloc(44 + n * 2);
  b.write('RIFF', 0); b.writeUInt32LE(36 + n * 2, 4); b.write('WAVE', 8); b.write('fmt ', 12);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34); b.write('data', 36);
  b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  writeFileSync(file, b);
}

/** A 16-bit sine tone of `freq` Hz at 48000 Hz, written by sox into `dir`. */
export function writeTone(dir, freq, channels, seconds) {
  const file = path.join(dir, `tone-${freq}.wav`);
  const r = spawnSync('sox', ['-q', '-n', '-r', '48000', '-c', String(channels), '-b', '16', file, 'synth', String(seconds), 'sine', String(freq), 'vol', '0.5']);
  if (r.status !== 0) throw new Error(`sox failed: ${r.stderr}`);
  return file;
}

/** A 16-bit PCM WAV file: its header fields and the samples of its first channel. */
export function readWav(file) {
  const b = readFileSync(file);
  if (b.toString('ascii', 0, 4) !== 'RIFF' || b.toString('ascii', 8, 12) !== 'WAVE') throw new Error(`${file} is no WAV file`);
  const fmtLen = b.readUInt32LE(16);
  const dataAt = 20 + fmtLen;
  if (b.toString('ascii', dataAt, dataAt + 4) !== 'data') throw new Error(`${file}: no data chunk after fmt`);
  const w = {
    tag: b.readUInt16LE(20), channels: b.readUInt16LE(22), rate: b.readUInt32LE(24), bits: b.readUInt16LE(34),
    riffSize: b.readUInt32LE(4), dataSize: b.readUInt32LE(dataAt + 4), length: b.length, samples: [],
  };
  for (let i = dataAt + 8; i + 1 < b.length; i += 2 * w.channels) w.samples.push(b.readInt16LE(i) / 32768);
  return w;
}

/** The tone's share of the power of the non-silent part (Goertzel); near 1 for a pure tone. */
export function toneShare(x, rate, freq) {
  let first = 0, last = x.length;
  while (first < last && Math.abs(x[first]) < 0.01) first++;
  while (last > first && Math.abs(x[last - 1]) < 0.01) last--;
  x = x.slice(first, last);
  if (!x.length) return 0;
  const c = 2 * Math.cos(2 * Math.PI * freq / rate);
  let s1 = 0, s2 = 0, e = 0;
  for (const v of x) { const s0 = v + c * s1 - s2; s2 = s1; s1 = s0; e += v * v; }
  return e > 0 ? 2 * (s1 * s1 + s2 * s2 - c * s1 * s2) / (e * x.length) : 0;
}
