// Meetings whose recorders delivered nothing, on the local stack: the test sound server's
// microphone or speakers held still (suspended by their user, so a record stream on them gets no
// data) for the whole meeting. A meeting with one such track is processed from the other; one
// with neither says so in plain words, offers no Retry, is listed at home as stopped with that
// reason, is not run again by itself, and Cancel drops it.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { PROCESSING_PATH, closeMeetingHome, forgetStoredMeetings, m4aSeconds, onPath, openMeetingHome, openRecordingPage, storedAudio, storedMeeting, waitForDetailPage, wavs } from './lib/meeting.mjs';
import { KEYS, bodyText, button, click, sleep, type, waitForSignedInPage } from './lib/ui.mjs';

const haveServer = !!process.env.PULSE_SERVER;
const skip = !haveServer && 'PULSE_SERVER is not set';
const TITLE_INPUT = '//input[@placeholder="Untitled Meeting"]';
// The processing page's and the home list's own words for a meeting without audio.
const NO_AUDIO =
  "No audio was recorded in this meeting: neither the microphone nor the computer's sound holds any, so there is nothing to process.";
const STOPPED_FOR = 'Processing stopped: ';
// How often the background runner looks for work.
const RUNNER_IDLE_MS = 3000;

let stack;
let app;
let home;
let uid;
let rig;

before(async () => {
  if (!haveServer) return;
  ({ stack, app, home, uid } = rig = await openMeetingHome('tesmors-empty-track-'));
});
after(() => closeMeetingHome(rig));

// Each case starts at home with nothing recording and no meeting kept, whatever the last one left.
beforeEach(async () => {
  if (!haveServer) return;
  stack.server.reset();
  for (const command of ['stop_recording', 'stop_system_recording', 'stop_timer']) await app.invoke(command, {}).catch(() => {});
  await forgetStoredMeetings(app);
  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
  await waitForSignedInPage(app, '/tabs/home', 'the home page');
});

const text = () => bodyText(app).catch(() => '');

function pactl(...args) {
  const r = spawnSync('pactl', args, { encoding: 'utf8' });
  assert.equal(r.status, 0, `pactl ${args.join(' ')}: ${r.stderr}`);
}

/** Runs `fn` with the named devices held still: a stream on them gets nothing until they resume. */
async function withDevicesStill(devices, fn) {
  for (const [kind, name] of devices) pactl(`suspend-${kind}`, name, '1');
  try {
    return await fn();
  } finally {
    for (const [kind, name] of devices) spawnSync('pactl', [`suspend-${kind}`, name, '0']);
  }
}

/** Records a meeting titled `title` for `ms` once both its WAV files exist; answers the microphone file's name. */
async function recordMeeting(title, ms = 3000) {
  const before = new Set(wavs(home, 'mic-recording-'));
  const sysBefore = new Set(wavs(home, 'sys-recording-'));
  await openRecordingPage(app);
  const dateTitle = `${new Date().toLocaleDateString('en-US', { month: 'long', day: 'numeric' })} Meeting`;
  await app.waitFor(async () => (await app.execute(`return document.querySelector('input[placeholder="Untitled Meeting"]')?.value`)) === dateTitle, 60000, 'the date title');
  let mic;
  await app.waitFor(() => {
    mic = wavs(home, 'mic-recording-').find((n) => !before.has(n));
    return mic && wavs(home, 'sys-recording-').some((n) => !sysBefore.has(n));
  }, 30000, `both WAV files of ${title}`);
  await type(app, TITLE_INPUT, `${KEYS.END}${KEYS.BACKSPACE.repeat(dateTitle.length)}${title}`);
  await sleep(ms);
  await click(app, button('Finish'));
  await app.waitFor(() => onPath(app, PROCESSING_PATH), 30000, `the processing page of ${title}`);
  return mic;
}

const newTesmor = async (known) => {
  let id;
  await app.waitFor(async () => {
    [id] = (await stack.firestore.listDocumentIds(`users/${uid}/tesmors`)).filter((d) => !known.has(d));
    return !!id;
  }, 30000, 'the meeting\'s tesmor document');
  return id;
};

for (const c of [
  { track: 'microphone', still: [['source', 'mic']], said: 'The mic recording holds no audio: it has no samples' },
  { track: 'system sound', still: [['sink', 'speakers']], said: 'The system recording holds no audio: it has no samples' },
]) {
  test(`a meeting whose ${c.track} delivers nothing is processed from the other track`, { skip }, async () => {
    const known = new Set(await stack.firestore.listDocumentIds(`users/${uid}/tesmors`));
    const title = `Silent ${c.track} review`;
    await withDevicesStill(c.still, () => recordMeeting(title));
    const tesmorId = await newTesmor(known);
    await waitForDetailPage(app, tesmorId);
    assert.ok(app.output().includes(c.said), `the merge said why it left a track out:\n${app.output().slice(-3000)}`);
    const tesmor = await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`);
    assert.equal(tesmor.status, 'completed');
    assert.equal(tesmor.name, title);
    // The other track's whole meeting, not a moment of it.
    const seconds = m4aSeconds(home, await storedAudio(stack, uid, tesmorId));
    assert.ok(seconds > 2, `${seconds} s of audio`);
    assert.equal(await storedMeeting(app), null);
  });
}

test('a meeting with no audio at all says so, is listed as stopped with why, is not run again by itself, and Cancel drops it', { skip }, async () => {
  const known = new Set(await stack.firestore.listDocumentIds(`users/${uid}/tesmors`));
  const title = 'Nothing heard sync';
  const mic = await withDevicesStill([['source', 'mic'], ['sink', 'speakers']], () => recordMeeting(title));
  const tesmorId = await newTesmor(known);
  const merges = () => app.output().split('\n').filter((l) => l.startsWith('Merging audio files: ') && l.includes(mic)).length;

  await app.waitFor(async () => (await text()).includes(NO_AUDIO), 60000, 'the page saying the meeting has no audio');
  assert.equal(await app.execute(`return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Retry')`), false, 'a Retry that cannot mend it');
  await app.waitFor(async () => (await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`))?.status === 'error', 30000, 'the document marked as failed');
  assert.equal(merges(), 1);
  // Nothing was uploaded or started for it.
  assert.equal(stack.server.requestsTo('/api/start-tesmors-task-desktop').length, 0);

  // Left with Back: kept, listed at home as stopped with why.
  await click(app, '//button[@aria-label="Back"]');
  await waitForSignedInPage(app, '/tabs/home', 'the home page after Back');
  await app.waitFor(async () => {
    const shown = await text();
    return shown.includes(title) && shown.includes(`${STOPPED_FOR}${NO_AUDIO}`);
  }, 20000, 'the meeting listed as stopped with why').catch(async (error) => {
    throw new Error(`${error.message}: ${JSON.stringify((await text()).slice(0, 800))}`);
  });
  // The background runner leaves it alone: no merge again, the window stays home.
  await sleep(4 * RUNNER_IDLE_MS);
  assert.equal(merges(), 1, 'merged again by itself');
  assert.ok(await onPath(app, '/tabs/home'), 'the window left home');
  assert.equal((await storedMeeting(app))?.failureFinal, true);

  // Opened from the list, it says so again; Cancel drops it.
  await click(app, `//a[@aria-label=${JSON.stringify(`Open waiting meeting: ${title}`)}]`);
  await app.waitFor(async () => (await onPath(app, PROCESSING_PATH)) && (await text()).includes(NO_AUDIO), 60000, 'the page of the meeting again');
  await click(app, button('Cancel'));
  await click(app, button('Yes, cancel and lose data'));
  await waitForSignedInPage(app, '/tabs/home', 'the home page after Cancel');
  await app.waitFor(async () => (await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`)) === null, 30000, 'the tesmor deleted');
  assert.equal(await storedMeeting(app), null);
  assert.ok(!(await text()).includes(title), 'still listed after Cancel');
});
