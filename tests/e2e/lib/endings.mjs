// What the end-to-end files of endings from the system share: one signed-in home on the local
// stack with known tones playing, a meeting recorded there, and what an ended meeting must be.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { startApp } from './app.mjs';
import { closeMeetingHome, forgetStoredMeetings, openMeetingHome, recordingStarted } from './meeting.mjs';
import { sleep, waitForSignedInPage } from './ui.mjs';
import { readWav } from './wav.mjs';

export const skip = !process.env.PULSE_SERVER && 'PULSE_SERVER is not set';

/** Gone, or ended and not yet reaped by the driver that started it. */
export function ended(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\)\s*/, '')[0] === 'Z';
  } catch {
    return true;
  }
}

/**
 * Sets up the file's home (before and after hooks) and answers the rig: `app` (the app now
 * running), `restart(env, options)`, `startMeeting(env, options)`, `completedTesmor(id)`.
 */
export function endingsRig() {
  const rig = { app: null, stack: null, home: null, uid: null, players: [] };
  before(async () => {
    if (skip) return;
    // One home for the whole file: the app is started again on it after each ending.
    Object.assign(rig, await openMeetingHome('tesmors-endings-'));
  });
  after(() => closeMeetingHome(rig));

  const tesmorIds = () => rig.stack.firestore.listDocumentIds(`users/${rig.uid}/tesmors`);

  /** The app started again on the same home, signed in as before (`env`: variables of its own). */
  rig.restart = async (env = {}, options = {}) => {
    await rig.app?.quit();
    rig.app = null;
    rig.app = await startApp({ home: rig.home, env, ...options });
  };

  /** A meeting recorded on the recording page for a few seconds, once the page keeps its record. */
  rig.startMeeting = async (env, options) => {
    await rig.restart(env, options);
    const { app, home } = rig;
    // A meeting an earlier failure left is not this test's.
    await forgetStoredMeetings(app);
    await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
    await waitForSignedInPage(app, '/tabs/home', 'the home page');
    const started = await recordingStarted(app, home, tesmorIds);
    // Long enough for the length the processing asks of a meeting.
    await sleep(4000);
    return started;
  };

  /** The tesmor once completed on the server. */
  rig.completedTesmor = (tesmorId, timeoutMs = 30000) => rig.app.waitFor(async () => {
    const doc = await rig.stack.firestore.getDocument(`users/${rig.uid}/tesmors/${tesmorId}`);
    return doc?.status === 'completed' ? doc : null;
  }, timeoutMs, 'the tesmor completed');

  return rig;
}

/**
 * Both tracks hold their real sizes in their headers, hold audio, and no longer grow. `merging`:
 * an app that runs again may take them into its merged recording meanwhile (the track is gone).
 */
export async function assertTracksComplete(files, { merging = false } = {}) {
  const sizes = () => files.map((f) => (merging && !existsSync(f) ? 'merged' : statSync(f).size));
  const closed = sizes();
  for (const file of files) {
    if (closed[files.indexOf(file)] === 'merged') continue;
    const w = readWav(file);
    assert.equal(w.dataSize, w.length - 44, `${path.basename(file)}: the data size in its header`);
    assert.equal(w.riffSize, w.length - 8, `${path.basename(file)}: the RIFF size in its header`);
    assert.ok(w.samples.length > w.rate, `${path.basename(file)} holds ${w.samples.length} frames`);
  }
  await sleep(2000);
  const now = sizes();
  assert.deepEqual(now.map((n, i) => (n === 'merged' ? closed[i] : n)), closed, 'the tracks grew after the recording ended');
}
