// The product's main road on the real sound server and the local stack: signed in, a meeting
// is recorded from the recording page while known tones play into the speakers and the
// microphone; the title and notes are typed, the window collapses to the mini window and comes
// back, and Finish leaves two complete WAV files, the tesmor document marked for processing with
// its length, the stored record, and the processing page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, EXE } from './lib/app.mjs';
import { start } from '../../scripts/stack/stack.mjs';

const haveServer = !!process.env.PULSE_SERVER;
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const END = '\uE010';
const BACKSPACE = '\uE003';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let stack;
let app;
const players = [];

before(async () => {
  if (!haveServer) return;
  stack = await start();
  app = await startApp();
  stack.browser.register(app.env, { appExe: EXE });
});
after(async () => {
  for (const p of players) p.kill('SIGTERM');
  await app?.quit();
  await stack?.stop();
});

const pathname = () => app.execute('return location.pathname');
const bodyText = () => app.execute('return document.body ? document.body.innerText : ""');

// The element once it is there (a page may still be rendering).
async function find(xpath) {
  let failure;
  const found = await app.waitFor(async () => {
    try {
      return await app.wd('POST', '/element', { using: 'xpath', value: xpath });
    } catch (error) {
      failure = error;
      return null;
    }
  }, 10000, `${xpath} (${failure?.message})`);
  return found[ELEMENT];
}
const click = async (xpath) => app.wd('POST', `/element/${await find(xpath)}/click`, {});
const type = async (xpath, text) => app.wd('POST', `/element/${await find(xpath)}/value`, { text });

async function waitForPage(address, text, what, timeoutMs = 60000) {
  let last = [];
  try {
    await app.waitFor(async () => {
      try {
        last = [await pathname(), await bodyText()];
      } catch {
        return false; // a page load under way
      }
      return last[0] === address && last[1].includes(text);
    }, timeoutMs, what);
  } catch (error) {
    throw new Error(`${error.message}; the window showed ${last[0]}: ${JSON.stringify(last[1]?.slice(0, 300))}`);
  }
}

async function handles() {
  const main = await app.wd('GET', '/window');
  const all = await app.wd('GET', '/window/handles');
  return { main, mini: all.find((h) => h !== main), count: all.length };
}
const visibility = () => app.execute('return document.visibilityState');

function tone(dir, freq, channels, seconds) {
  const file = path.join(dir, `tone-${freq}.wav`);
  const r = spawnSync('sox', ['-q', '-n', '-r', '48000', '-c', String(channels), '-b', '16', file, 'synth', String(seconds), 'sine', String(freq), 'vol', '0.5']);
  assert.equal(r.status, 0, String(r.stderr));
  return file;
}

function readWav(file) {
  const b = readFileSync(file);
  assert.equal(b.toString('ascii', 0, 4), 'RIFF');
  assert.equal(b.toString('ascii', 8, 12), 'WAVE');
  const fmtLen = b.readUInt32LE(16);
  const dataAt = 20 + fmtLen;
  assert.equal(b.toString('ascii', dataAt, dataAt + 4), 'data');
  const w = {
    tag: b.readUInt16LE(20), channels: b.readUInt16LE(22), rate: b.readUInt32LE(24), bits: b.readUInt16LE(34),
    riffSize: b.readUInt32LE(4), dataSize: b.readUInt32LE(dataAt + 4), length: b.length, samples: [],
  };
  for (let i = dataAt + 8; i + 1 < b.length; i += 2 * w.channels) w.samples.push(b.readInt16LE(i) / 32768);
  return w;
}

// The tone's share of the power of the non-silent part (Goertzel); near 1 for a pure tone.
function toneShare(x, rate, freq) {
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

async function signIn() {
  await waitForPage('/auth/login', 'Sign in with Google', 'the login page');
  await click(`//button[normalize-space(.)="Sign in with Google"]`);
  await waitForPage('/tabs/home', 'Upcoming', 'the home page');
  const [uid] = await app.waitFor(async () => {
    const ids = await stack.firestore.listDocumentIds('users');
    return ids.length ? ids : null;
  }, 20000, 'the user document');
  return uid;
}

test('a meeting recorded from the recording page, through the mini window, to processing', { skip: !haveServer && 'PULSE_SERVER is not set' }, async () => {
  const uid = await signIn();
  const dataDir = path.join(app.home, '.local/share', 'orbena.korvel.tesmors.mac');
  const wavs = (prefix) => (existsSync(dataDir) ? readdirSync(dataDir).filter((n) => n.startsWith(prefix) && n.endsWith('.wav')) : []);

  // Tones longer than the meeting: 1000 Hz to the speakers (system sound), 440 Hz to the microphone.
  const tmp = mkdtempSync(path.join(process.env.TESMORS_TEST_TMP || os.tmpdir(), 'meeting-'));
  players.push(spawn('paplay', ['-d', 'speakers', tone(tmp, 1000, 2, 60)], { stdio: 'ignore' }));
  players.push(spawn('paplay', ['-d', 'micfeed', tone(tmp, 440, 1, 60)], { stdio: 'ignore' }));

  await app.wd('POST', '/url', { url: 'appshell://localhost/create-new-tesmor/recording' });
  await app.pageReady();
  const dateTitle = `${new Date().toLocaleDateString('en-US', { month: 'long', day: 'numeric' })} Meeting`;
  const titleInput = `//input[@placeholder="Untitled Meeting"]`;
  await app.waitFor(async () => (await app.execute(`return document.querySelector('input[placeholder="Untitled Meeting"]')?.value`)) === dateTitle, 20000, 'the date title');

  // Both recordings run: their files exist and the document says "recording".
  await app.waitFor(() => wavs('mic-recording-').length === 1 && wavs('sys-recording-').length === 1, 20000, 'both WAV files');
  const [tesmorId] = await app.waitFor(async () => {
    const ids = await stack.firestore.listDocumentIds(`users/${uid}/tesmors`);
    return ids.length ? ids : null;
  }, 20000, 'the tesmor document');
  const created = await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`);
  assert.deepEqual({ ...created, dateCreated: undefined }, {
    id: tesmorId, name: '', emoji: '\u{1F399}\u{FE0F}', dateCreated: undefined, durationInSeconds: 0,
    tesmorType: 'audioRecording', status: 'recording',
  });
  const startedAt = Date.now();

  // Title and notes typed as a user does.
  // End, then one Backspace per character: each change renames the host's timer.
  await type(titleInput, `${END}${BACKSPACE.repeat(dateTitle.length)}Quarterly planning`);
  let hostTitle;
  await app.waitFor(async () => (hostTitle = (await app.invoke('get_timer_state')).value?.title) === 'Quarterly planning', 10000,
    `the host title (it is ${JSON.stringify(hostTitle)})`);
  await click(`//div[contains(@class, "ProseMirror")]`);
  await type(`//div[contains(@class, "ProseMirror")]`, 'Ship on Friday');
  await app.waitFor(async () => (await bodyText()).includes('Ship on Friday'), 10000, 'the notes');

  // Collapse: the main window hides, the mini window shows the meeting, signed in.
  await click(`//button[@aria-label="Collapse"]`);
  await app.waitFor(async () => (await visibility()) === 'hidden', 10000, 'main hidden');
  const { main, mini } = await app.waitFor(async () => { const h = await handles(); return h.count === 2 ? h : null; }, 10000, 'the mini window');
  await app.wd('POST', '/window', { handle: mini });
  await app.pageReady();
  await app.waitFor(async () => (await bodyText()).includes('Quarterly planning'), 3000, 'the title in the mini window');
  const times = new Set();
  let miniText = '';
  try {
    await app.waitFor(async () => {
      miniText = await bodyText();
      const m = /(\d\d+:\d\d)\s*elapsed/.exec(miniText);
      if (m) times.add(m[1]);
      return times.size >= 2;
    }, 8000, 'a running time in the mini window');
  } catch (error) {
    throw new Error(`${error.message}: it showed ${JSON.stringify(miniText)}, times ${[...times]}`);
  }
  assert.equal(await pathname(), '/mini-window');
  await sleep(1500);
  assert.equal(await pathname(), '/mini-window', 'the mini window was sent away');

  // Open: the main window comes back, the mini window hides.
  await click(`//button[contains(., "Open in Tesmors")]`);
  await app.waitFor(async () => (await visibility()) === 'hidden', 10000, 'mini hidden');
  await app.wd('POST', '/window', { handle: main });
  await app.waitFor(async () => (await visibility()) === 'visible', 10000, 'main shown');

  // A few seconds of meeting, then Finish.
  await sleep(Math.max(0, 6000 - (Date.now() - startedAt)));
  const shown = await app.execute(`return document.querySelector('[data-testid="recording-time"]').textContent`);
  await click(`//button[normalize-space(.)="Finish"]`);
  const finishedAt = Date.now();
  await app.waitFor(async () => { try { return (await pathname()) === '/create-new-tesmor/processing-audio'; } catch { return false; } }, 20000, 'the processing page');
  const stored = JSON.parse(await app.execute('return localStorage.getItem("recordingData")'));

  assert.deepEqual(Object.keys(stored), ['title', 'notes', 'micFilePath', 'sysFilePath', 'recordingDate', 'recordingDuration', 'tesmorId']);
  assert.equal(stored.title, 'Quarterly planning');
  assert.equal(stored.notes, 'Ship on Friday');
  assert.equal(stored.micFilePath, path.join(dataDir, wavs('mic-recording-')[0]));
  assert.equal(stored.sysFilePath, path.join(dataDir, wavs('sys-recording-')[0]));
  assert.match(stored.micFilePath, /mic-recording-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.wav$/);
  assert.equal(stored.recordingDate, new Date().toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' }));
  assert.match(stored.recordingDuration, /^\d\d:\d\d$/);
  assert.ok(Math.abs(Number(stored.recordingDuration.slice(3)) - Number(shown.slice(3))) <= 1, `${stored.recordingDuration} vs ${shown}`);
  assert.equal(stored.tesmorId, tesmorId);

  const marked = await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`);
  assert.equal(marked.status === 'processing' || marked.status === 'completed', true, marked.status);
  const upper = Math.ceil((finishedAt - startedAt) / 1000) + 20;
  assert.ok(Number.isInteger(marked.durationInSeconds) && marked.durationInSeconds >= 5 && marked.durationInSeconds <= upper,
    `duration ${marked.durationInSeconds}`);

  // Two complete WAV files, each with its own tone and not the other.
  const m = readWav(stored.micFilePath);
  const s = readWav(stored.sysFilePath);
  for (const w of [m, s]) {
    assert.equal(w.tag, 1);
    assert.equal(w.dataSize, w.length - 44, 'sizes are filled in: the file is complete');
    assert.equal(w.riffSize, w.length - 8);
    assert.ok(w.samples.length > w.rate * 3, `only ${w.samples.length} frames`);
  }
  assert.ok(toneShare(m.samples, m.rate, 440) > 0.8, 'microphone tone');
  assert.ok(toneShare(s.samples, s.rate, 1000) > 0.8, 'system tone');
  assert.ok(toneShare(m.samples, m.rate, 1000) < 0.05, 'no system sound in the microphone track');
  assert.ok(toneShare(s.samples, s.rate, 440) < 0.05, 'no microphone in the system track');

  // The host timer stopped; the recording flag is cleared.
  assert.equal((await app.invoke('get_timer_state')).value.is_recording, false);
});
