// The library commands through the real app's bridge: merge, list, convert, read bytes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { startApp } from './lib/app.mjs';
import { LOGIN_PAGE, waitForPage } from './lib/ui.mjs';

let app;
let dataDir;
before(async () => {
  app = await startApp();
  // A signed-out start goes through several full loads; a call from a page that one of them
  // replaces is never answered.
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page');
  dataDir = path.join(app.home, '.local/share/orbena.korvel.tesmors.mac');
  mkdirSync(dataDir, { recursive: true });
});
after(async () => { await app?.quit(); });

// read_file_bytes as the page gets it: the kind of value, its length and a digest of its bytes.
async function readInPage(file) {
  return app.executeAsync(`const done = arguments[arguments.length - 1];
    window.__APPSHELL__.core.invoke('read_file_bytes', { path: arguments[0] }).then(async (v) => {
      const bytes = v instanceof Uint8Array ? v : new Uint8Array(0);
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      done({ ok: true, uint8: v instanceof Uint8Array, length: bytes.length,
             sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') });
    }, (error) => done({ ok: false, error }));`, [file]);
}

const sha256 = (buf) => createHash('sha256').update(buf).digest('hex');

function tone(file, rate, channels, seconds, freq) {
  execFileSync('sox', ['-n', '-r', String(rate), '-c', String(channels), '-b', '16', '-e', 'signed-integer', file,
    'synth', String(seconds), 'sine', String(freq), 'vol', '0.5']);
}

test('the entry page is served from the embedded front-end', async () => {
  // The entry page moves on to the login page at once, so read it as served.
  const html = await app.execute(`return fetch('/').then((r) => r.text())`);
  assert.match(html, /<h1[^>]*>Tesmors<\/h1>/);
});

test('merge, list, convert and read back a meeting', async () => {
  const stamp = '2025-01-31T14-05-09-123Z';
  const mic = path.join(dataDir, `mic-recording-${stamp}.wav`);
  const sys = path.join(dataDir, `sys-recording-${stamp}.wav`);
  tone(mic, 48000, 2, 2, 440);
  tone(sys, 44100, 1, 2, 660);

  const merged = await app.invoke('merge_audio_files', { micFilePath: mic, sysFilePath: sys });
  assert.equal(merged.ok, true, JSON.stringify(merged));
  assert.equal(merged.value, path.join(dataDir, `merged-recording-${stamp}.wav`));
  assert.ok(existsSync(merged.value));
  assert.equal(existsSync(mic) || existsSync(sys), false, 'sources are removed after a finished merge');

  const list = await app.invoke('list_recordings', {});
  assert.equal(list.ok, true, JSON.stringify(list));
  const entry = list.value.find((r) => r.id === `merged-recording-${stamp}.wav`);
  // Key order is checked on the bridge's own text (WebDriver does not keep it).
  const raw = await app.invokeRaw('list_recordings', {});
  assert.match(raw.text, /^\[\{"id":"[^"]+","date_created":"[^"]+","duration":"[^"]+","file_path":"[^"]+"\}/);
  assert.equal(entry.duration, '00:02');
  assert.equal(entry.file_path, merged.value);

  assert.deepEqual(await app.invoke('check_ffmpeg', {}), { ok: true, value: true });
  const m4a = await app.invoke('convert_to_m4a', { wavPath: merged.value, outputFilename: 'tesmor-1.m4a' });
  assert.equal(m4a.ok, true, JSON.stringify(m4a));
  assert.equal(m4a.value, path.join(dataDir, 'tesmor-1.m4a'));

  const bytes = await readInPage(m4a.value);
  const file = readFileSync(m4a.value);
  assert.deepEqual(bytes, { ok: true, uint8: true, length: file.length, sha256: sha256(file) });
});

test('read_file_bytes gives the page exactly the file\'s bytes as a Uint8Array; errors are plain texts', async () => {
  const cases = [['empty.bin', Buffer.alloc(0)], ['three.bin', Buffer.from([0, 128, 255])], ['few-mb.bin', randomBytes(5 * 1000 * 1000 + 7)]];
  for (const [name, content] of cases) {
    const file = path.join(dataDir, name);
    writeFileSync(file, content);
    assert.deepEqual(await readInPage(file), { ok: true, uint8: true, length: content.length, sha256: sha256(content) }, name);
  }
  // On the ipc scheme too the bytes are the body itself, not JSON text.
  const raw = await app.executeAsync(`const done = arguments[arguments.length - 1];
    fetch('ipc://localhost/read_file_bytes', { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify({ path: arguments[0] }) })
      .then(async (r) => done({ status: r.status, type: r.headers.get('Content-Type'), bytes: Array.from(new Uint8Array(await r.arrayBuffer())) }));`,
    [path.join(dataDir, 'three.bin')]);
  assert.deepEqual(raw, { status: 200, type: 'application/octet-stream', bytes: [0, 128, 255] });
  const missing = await app.invoke('read_file_bytes', { path: path.join(dataDir, 'nope.bin') });
  assert.equal(missing.ok, false);
  assert.match(missing.error, /^Failed to get file metadata: /);
  const bad = await app.invoke('merge_audio_files', { micFilePath: path.join(dataDir, 'a.wav'), sysFilePath: path.join(dataDir, 'b.wav') });
  assert.equal(bad.ok, false);
  assert.equal(typeof bad.error, 'string');
});
