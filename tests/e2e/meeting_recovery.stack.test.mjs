// A meeting on its way from the recording page to its detail page, in the real app on the test
// sound server and the local stack, signed in, while known tones play into the speakers and the
// microphone: Finish clicked while the meeting is still starting, and the app killed in the middle
// of a recording and started again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { startApp } from './lib/app.mjs';
import { PROCESSING_PATH, closeMeetingHome, dataDir, forgetStoredMeetings, freshCase, loadedAddress, m4aSeconds, onPath, openMeetingHome, openRecordingPage, storedAudio, storedMeeting, wavs } from './lib/meeting.mjs';
import { KEYS, bodyText, button, click, sleep, type } from './lib/ui.mjs';
import { readWav } from './lib/wav.mjs';

const haveServer = !!process.env.PULSE_SERVER;
const skip = !haveServer && 'PULSE_SERVER is not set';
const MISSING_PATHS = 'Missing audio file paths';
// What the processing page says while a step waits for the network (its own text begins so).
const WAITING = 'Waiting for the network';

let stack;
let app;
let home;
let uid;
let rig;

before(async () => {
  if (!haveServer) return;
  // One home for the whole file: the app is started again on it after it was killed.
  ({ stack, app, home, uid } = rig = await openMeetingHome('tesmors-meeting-'));
});
after(() => closeMeetingHome({ ...rig, app }));

const tesmorIds = () => stack.firestore.listDocumentIds(`users/${uid}/tesmors`);
const stored = () => storedMeeting(app);


/** Opens the recording page and answers once its Finish button takes clicks. */

function seconds(wav) {
  return wav.samples.length / wav.rate;
}




test('Finish clicked while the meeting is still starting keeps both tracks and the document', { skip }, async () => {
  const before = new Set(await tesmorIds());
  // The document's write waits, so the click lands before the document is written and before
  // the recordings start.
  const release = stack.holdFirestoreWrites();
  try {
    await openRecordingPage(app);
    await click(app, button('Finish'));
    await sleep(1500);
  } finally {
    release();
  }

  await app.waitFor(() => onPath(app, PROCESSING_PATH), 30000, 'the processing page');
  const record = await stored();
  assert.ok(record.tesmorId && record.micFilePath && record.sysFilePath, `stored: ${JSON.stringify(record)}`);
  const [tesmorId] = await app.waitFor(async () => {
    const ids = (await tesmorIds()).filter((id) => !before.has(id));
    return ids.length ? ids : null;
  }, 30000, 'the tesmor document');
  assert.equal(record.tesmorId, tesmorId);
  assert.equal(path.dirname(record.micFilePath), dataDir(home));
  assert.equal(path.dirname(record.sysFilePath), dataDir(home));
  assert.match(path.basename(record.micFilePath), /^mic-recording-.+\.wav$/);
  assert.match(path.basename(record.sysFilePath), /^sys-recording-.+\.wav$/);
  // The processing page's merge takes the tracks once it has mixed them: a track still there is complete.
  for (const file of [record.micFilePath, record.sysFilePath]) {
    let w;
    try {
      w = readWav(file);
    } catch (error) {
      if (error.code === 'ENOENT') continue;
      throw error;
    }
    assert.equal(w.dataSize, w.length - 44, `${file} is complete`);
  }

  // Processing runs on what was recorded (the tracks may be too short to merge), never on nothing.
  let outcome = '';
  await app.waitFor(async () => {
    try {
      outcome = await bodyText(app);
      if (outcome.includes(MISSING_PATHS)) return true;
      return outcome.includes('Retry') || (await loadedAddress(app)).includes(`/tesmor/detail?id=${tesmorId}`);
    } catch {
      return false;
    }
  }, 90000, 'the end of processing');
  assert.ok(!outcome.includes(MISSING_PATHS), outcome);
  const tesmor = await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`);
  assert.notEqual(tesmor.status, 'recording');

  // Nothing of this meeting is left for the next page load to resume.
  await forgetStoredMeetings(app);
});

test('Finish while document writes are held reaches the processing page within 3 s, which waits for the network and finishes once they go through', { skip }, async () => {
  // Nothing of an earlier meeting for the start's recovery to take the window to.
  await freshCase(app, stack);
  const micBefore = new Set(wavs(home, 'mic-recording-'));
  const sysBefore = new Set(wavs(home, 'sys-recording-'));
  const release = stack.holdFirestoreWrites();
  let tesmorId;
  try {
    await openRecordingPage(app);
    // Both recorders run while the store takes no write.
    await app.waitFor(() => wavs(home, 'mic-recording-').some((n) => !micBefore.has(n)) && wavs(home, 'sys-recording-').some((n) => !sysBefore.has(n)), 30000, 'both WAV files');
    await sleep(2000);
    const clicked = Date.now();
    await click(app, button('Finish'));
    // 3 s, with a second more for a loaded machine's WebDriver round trips.
    await app.waitFor(() => onPath(app, PROCESSING_PATH), 4000, 'the processing page within 3 s of Finish');
    assert.ok(Date.now() - clicked <= 4000, `the processing page after ${Date.now() - clicked} ms`);
    ({ tesmorId } = await stored());
    assert.ok(tesmorId, 'the stored record names its tesmor');
    await app.waitFor(async () => (await bodyText(app).catch(() => '')).includes(WAITING), 60000, 'the waiting state');
    assert.ok(!(await bodyText(app)).includes('Retry'));
  } finally {
    release();
  }
  await app.waitFor(async () => {
    try {
      return (await loadedAddress(app)) === `appshell://localhost/tesmor/detail?id=${tesmorId}`;
    } catch {
      return false;
    }
  }, 120000, `the detail page of ${tesmorId}`);
  const tesmor = await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`);
  assert.equal(tesmor.status, 'completed');
});

test('killed five seconds into a recording, the next start takes the meeting to its detail page with its audio and title', { skip }, async () => {
  // Nothing of an earlier meeting for the next start to take the window to instead.
  await freshCase(app, stack);
  const before = new Set(await tesmorIds());
  const micBefore = new Set(wavs(home, 'mic-recording-'));
  const sysBefore = new Set(wavs(home, 'sys-recording-'));
  await openRecordingPage(app);
  const dateTitle = `${new Date().toLocaleDateString('en-US', { month: 'long', day: 'numeric' })} Meeting`;
  const titleInput = `//input[@placeholder="Untitled Meeting"]`;
  await app.waitFor(async () => (await app.execute(`return document.querySelector('input[placeholder="Untitled Meeting"]')?.value`)) === dateTitle, 60000, 'the date title');
  const [mic, sys] = await app.waitFor(() => {
    const m = wavs(home, 'mic-recording-').filter((n) => !micBefore.has(n));
    const s = wavs(home, 'sys-recording-').filter((n) => !sysBefore.has(n));
    return m.length === 1 && s.length === 1 ? [path.join(dataDir(home), m[0]), path.join(dataDir(home), s[0])] : null;
  }, 60000, 'both WAV files');
  const startedAt = Date.now();
  const [tesmorId] = await app.waitFor(async () => {
    const ids = (await tesmorIds()).filter((id) => !before.has(id));
    return ids.length ? ids : null;
  }, 60000, 'the tesmor document');
  await type(app, titleInput, `${KEYS.END}${KEYS.BACKSPACE.repeat(dateTitle.length)}Budget review`);

  await sleep(Math.max(0, 5000 - (Date.now() - startedAt)));
  const pid = app.hostPid();
  assert.ok(pid, 'the host process');
  process.kill(pid, 'SIGKILL');
  await app.waitFor(() => !existsSync(`/proc/${pid}`), 10000, 'the host to end');
  await app.quit();
  app = null;
  const micSeconds = seconds(readWav(mic));
  const sysSeconds = seconds(readWav(sys));
  assert.ok(micSeconds > 3 && sysSeconds > 1, `tracks of ${micSeconds} s and ${sysSeconds} s`);

  app = await startApp({ home });
  let last = [];
  try {
    await app.waitFor(async () => {
      try {
        last = [await loadedAddress(app), await bodyText(app)];
      } catch {
        return false; // a page load under way
      }
      return last[0] === `appshell://localhost/tesmor/detail?id=${tesmorId}` && last[1].includes('Budget review');
    }, 120000, `the detail page of ${tesmorId}`);
  } catch (error) {
    throw new Error(`${error.message}; the window showed ${last[0]}: ${JSON.stringify(last[1]?.slice(0, 300))}`);
  }

  const tesmor = await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`);
  assert.equal(tesmor.name, 'Budget review');
  assert.equal(tesmor.status, 'completed');
  assert.ok(tesmor.durationInSeconds >= 4, `duration ${tesmor.durationInSeconds}`);
  // The merge mixes the two tracks over the shorter one's length: all of it is in the upload.
  const uploaded = m4aSeconds(home, await storedAudio(stack, uid, tesmorId));
  assert.ok(Math.abs(uploaded - Math.min(micSeconds, sysSeconds)) < 0.5, `${uploaded} s uploaded of ${micSeconds} s and ${sysSeconds} s`);
  assert.equal(await storedMeeting(app), null);
});
