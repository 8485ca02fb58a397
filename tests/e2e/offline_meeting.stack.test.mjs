// A meeting recorded while the document store takes no write, in the real app on the test sound
// server and the local stack, signed in, while known tones play into the speakers and the
// microphone: what the machine can do (record, stop, hand over to processing) never waits for
// the network, and the meeting is finished once the writes get through again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { play } from './lib/sound.mjs';
import { startAppOnStack } from './lib/stack_app.mjs';
import { bodyText, button, click, pathname, signInWithGoogle, sleep } from './lib/ui.mjs';
import { readWav, writeTone } from './lib/wav.mjs';

const haveServer = !!process.env.PULSE_SERVER;
const skip = !haveServer && 'PULSE_SERVER is not set';
const RECORDING_URL = 'appshell://localhost/create-new-tesmor/recording';
const PROCESSING_PATH = '/create-new-tesmor/processing-audio';

let stack;
let app;
let home;
let uid;
const players = [];

before(async () => {
  if (!haveServer) return;
  home = mkdtempSync(path.join(process.env.TESMORS_TEST_TMP || os.tmpdir(), 'tesmors-offline-'));
  ({ stack, app } = await startAppOnStack({ home }));
  uid = await signInWithGoogle(app, stack);
  const tones = mkdtempSync(path.join(home, 'tones-'));
  players.push(await play('speakers', writeTone(tones, 1000, 2, 600)));
  players.push(await play('micfeed', writeTone(tones, 440, 1, 600)));
});
after(async () => {
  for (const p of players) p.kill('SIGTERM');
  await app?.quit();
  await stack?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

const dataDir = () => path.join(home, '.local/share', 'orbena.korvel.tesmors.mac');
const wavs = (prefix) => (existsSync(dataDir()) ? readdirSync(dataDir()).filter((n) => n.startsWith(prefix) && n.endsWith('.wav')) : []);
const onPath = async (wanted) => {
  try {
    return (await pathname(app)) === wanted;
  } catch {
    return false; // a page load under way
  }
};
// The address the window last loaded in full.
const loadedAddress = () => app.execute(`
  const entry = performance.getEntriesByType('navigation')[0];
  return entry ? entry.name : location.href;`);

const seconds = (wav) => wav.samples.length / wav.rate;

function m4aSeconds(bytes) {
  const file = path.join(mkdtempSync(path.join(home, 'probe-')), 'audio.m4a');
  writeFileSync(file, bytes);
  const r = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return Number(r.stdout.trim());
}

// An unsigned ID token of the user, which the Storage stand-in reads for the uid.
function userToken() {
  const part = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  return `${part({ alg: 'none', typ: 'JWT' })}.${part({ user_id: uid, sub: uid })}.`;
}

async function storedAudio(tesmorId) {
  const objectPath = encodeURIComponent(`${uid}/savedTesmors/${tesmorId}.m4a`);
  const response = await fetch(`${stack.front}/v0/b/${stack.bucket}/o/${objectPath}?alt=media`, {
    headers: { Authorization: `Firebase ${userToken()}` },
  });
  assert.equal(response.status, 200);
  return Buffer.from(await response.arrayBuffer());
}

test('a meeting recorded 10 s while no write gets through keeps at least 9 s in each track, and reaches its detail page with its audio once writes come back', { skip }, async () => {
  const release = stack.holdFirestoreWrites();
  let released = false;
  try {
    await app.wd('POST', '/url', { url: RECORDING_URL });
    await app.waitFor(() => app.execute(`
      const finish = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Finish');
      return !!finish && Object.keys(finish).some((k) => k.startsWith('__reactProps'));`).catch(() => false),
    60000, 'the Finish button');

    // The recorders start without the document's write.
    let screen = '';
    try {
      await app.waitFor(() => wavs('mic-recording-').length === 1 && wavs('sys-recording-').length === 1, 30000, 'both WAV files');
    } catch (error) {
      screen = await bodyText(app).catch(() => '');
      throw new Error(`${error.message}; the page showed ${JSON.stringify(screen.slice(0, 300))}`);
    }
    await sleep(10000);

    const [micFile, sysFile] = [wavs('mic-recording-'), wavs('sys-recording-')].map((names) => path.join(dataDir(), names[0]));
    await click(app, button('Finish'));
    const clickedAt = Date.now();
    // Read once closed (their sizes filled in), before the processing page merges them, which
    // removes them.
    const closed = (file) => {
      try {
        const w = readWav(file);
        return w.dataSize > 0 && w.dataSize === w.length - 44 ? w : null;
      } catch {
        return null;
      }
    };
    const tracks = await app.waitFor(() => { const both = [closed(micFile), closed(sysFile)]; return both.every(Boolean) && both; }, 30000, 'both tracks closed');
    await app.waitFor(() => onPath(PROCESSING_PATH), 30000, 'the processing page');
    // Nothing that only the store can finish holds Finish (a loaded machine gets some leeway).
    const tookMs = Date.now() - clickedAt;
    assert.ok(tookMs < 8000, `Finish took ${tookMs} ms to reach the processing page`);

    const record = JSON.parse(await app.execute('return localStorage.getItem("recordingData")'));
    assert.ok(record?.tesmorId, `stored: ${JSON.stringify(record)}`);
    assert.equal(record.micFilePath, micFile);
    assert.equal(record.sysFilePath, sysFile);
    const [micSeconds, sysSeconds] = tracks.map(seconds);
    assert.ok(micSeconds >= 9 && sysSeconds >= 9, `tracks of ${micSeconds} s and ${sysSeconds} s`);
    const tesmorId = record.tesmorId;

    release();
    released = true;
    let last = [];
    try {
      await app.waitFor(async () => {
        try {
          last = [await loadedAddress(), await bodyText(app)];
        } catch {
          return false; // a page load under way
        }
        return last[0] === `appshell://localhost/tesmor/detail?id=${tesmorId}`;
      }, 180000, `the detail page of ${tesmorId}`);
    } catch (error) {
      throw new Error(`${error.message}; the window showed ${last[0]}: ${JSON.stringify(last[1]?.slice(0, 300))}`);
    }

    const tesmor = await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`);
    assert.equal(tesmor.status, 'completed');
    assert.ok(tesmor.durationInSeconds >= 9, `duration ${tesmor.durationInSeconds}`);
    // The merge mixes the two tracks over the shorter one's length: all of it is in the upload.
    const uploaded = m4aSeconds(await storedAudio(tesmorId));
    assert.ok(Math.abs(uploaded - Math.min(micSeconds, sysSeconds)) < 0.5, `${uploaded} s uploaded of ${micSeconds} s and ${sysSeconds} s`);
  } finally {
    if (!released) release();
  }
});
