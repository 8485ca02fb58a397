// The processing page on the local stack, signed in: a recorded meeting's two tracks and a chosen
// audio file are merged (the tracks), converted with the system's FFmpeg, uploaded to the Storage
// stand-in and run as a task by the server stand-in, and the page opens the tesmor's detail page.
// The GTK file chooser cannot be driven through WebDriver, so the chosen file is handed over as the
// upload page leaves it (its dialog call is covered by the page's unit tests), or the dialog's
// answer is seeded in the page's bridge.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { freshCase, loadedAddress, onPath } from './lib/meeting.mjs';
import { startAppOnStack } from './lib/stack_app.mjs';
import { ELEMENT, LOGIN_PAGE, bodyText, button, click, find, pathname, signInWithGoogle, signOut, sleep, waitForPage } from './lib/ui.mjs';
import { writeWav } from './lib/wav.mjs';
import { STAND_IN_NOTE_TEXT, STAND_IN_TRANSCRIPT_TITLE } from '../../scripts/stack/server.mjs';
import { appVersion } from '../../scripts/stack/updates.mjs';

const PROCESSING_URL = 'appshell://localhost/create-new-tesmor/processing-audio';
const PROCESSING_PATH = '/create-new-tesmor/processing-audio';
// What the page says while a step waits for the network (its own text begins so).
const WAITING = 'Waiting for the network';

let stack;
let app;
let uid;

before(async () => {
  ({ stack, app } = await startAppOnStack());
  uid = await signInWithGoogle(app, stack);
});
after(async () => {
  await app?.quit();
  await stack?.stop();
});
// Only the task script and the recorded requests: the signed-in user stays. Nothing an earlier
// case kept is processed in this one.
beforeEach(async () => {
  stack.server.reset();
  uid = await freshCase(app, stack);
});

const dataDir = () => path.join(app.home, '.local/share', 'orbena.korvel.tesmors.mac');
const today = () => new Date().toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' });
const stamp = () => new Date().toISOString().replace(/[:.]/g, '-');

async function newTesmor(id, tesmorType) {
  await stack.firestore.setDocument(`users/${uid}/tesmors/${id}`, {
    id, name: '', emoji: '\u{1F3B5}', dateCreated: new Date(), durationInSeconds: 0, tesmorType, status: 'processing',
  });
}

/** Hands a record over as the recording or upload page does (naming its owner), and opens the processing page. */
async function openProcessing(key, record) {
  await app.execute('localStorage.setItem(arguments[0], arguments[1])', [key, JSON.stringify({ owner: uid, ...record })]);
  await app.wd('POST', '/url', { url: PROCESSING_URL });
  await app.pageReady();
}


async function waitForDetail(tesmorId) {
  const wanted = `appshell://localhost/tesmor/detail?id=${tesmorId}`;
  let last;
  await app.waitFor(async () => {
    try {
      last = await loadedAddress(app);
    } catch {
      return false; // a page load under way
    }
    return last === wanted;
  }, 90000, `the detail page of ${tesmorId} (last load: ${last})`);
}

// An unsigned ID token of the user, which the Storage stand-in reads for the uid.
function userToken() {
  const part = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  return `${part({ alg: 'none', typ: 'JWT' })}.${part({ user_id: uid, sub: uid })}.`;
}

async function storedAudio(tesmorId) {
  const objectPath = `${uid}/savedTesmors/${tesmorId}.m4a`;
  const listed = (await stack.storage.objects()).find((o) => o.path === objectPath);
  assert.ok(listed, `no object ${objectPath}`);
  assert.equal(listed.contentType, 'audio/mp4');
  const response = await fetch(`${stack.front}/v0/b/${stack.bucket}/o/${encodeURIComponent(objectPath)}?alt=media`, {
    headers: { Authorization: `Firebase ${userToken()}` },
  });
  assert.equal(response.status, 200);
  const bytes = Buffer.from(await response.arrayBuffer());
  assert.equal(bytes.length, listed.size);
  return bytes;
}

function probe(bytes) {
  const dir = mkdtempSync(path.join(process.env.TESMORS_TEST_TMP || app.home, 'probe-'));
  const file = path.join(dir, 'audio.m4a');
  writeFileSync(file, bytes);
  const r = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name,channels,sample_rate',
    '-show_entries', 'format=duration', '-of', 'json', file], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const info = JSON.parse(r.stdout);
  return { ...info.streams[0], duration: Number(info.format.duration) };
}

async function assertProcessed(tesmorId, seconds) {
  const audio = probe(await storedAudio(tesmorId));
  assert.deepEqual({ codec: audio.codec_name, channels: audio.channels, rate: audio.sample_rate },
    { codec: 'aac', channels: 1, rate: '16000' });
  assert.ok(Math.abs(audio.duration - seconds) < 0.5, `duration ${audio.duration}`);

  const tesmor = await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`);
  assert.equal(tesmor.status, 'completed');
  const notes = await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}/data/noteData`);
  assert.equal(notes.noteText, STAND_IN_NOTE_TEXT);
  assert.ok(await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}/data/transcriptData`));
  const [task] = stack.server.requestsTo('/api/start-tesmors-task-desktop').map((r) => JSON.parse(r.body));
  assert.deepEqual(task, {
    userId: uid, tesmorDocumentId: tesmorId, transcriptLanguageCode: 'en', outputLanguageCode: 'en',
  });
  return tesmor;
}

test('a recorded meeting: merged, converted, uploaded, processed by the server, then its detail page', async () => {
  const dir = dataDir();
  mkdirSync(dir, { recursive: true });
  const at = stamp();
  const mic = path.join(dir, `mic-recording-${at}.wav`);
  const sys = path.join(dir, `sys-recording-${at}.wav`);
  writeWav(mic, 4, 48000);
  writeWav(sys, 4, 44100);
  const tesmorId = `rec${Date.now()}`;
  await newTesmor(tesmorId, 'audioRecording');

  await openProcessing('recordingData', {
    title: 'Design review', notes: 'Ship on Friday', micFilePath: mic, sysFilePath: sys,
    recordingDate: today(), recordingDuration: '00:04', tesmorId,
  });
  await waitForPage(app, '/create-new-tesmor/processing-audio', 'Design review', 'the processing page', 20000);
  await waitForDetail(tesmorId);

  const tesmor = await assertProcessed(tesmorId, 4);
  assert.equal(tesmor.name, 'Design review');
  const userNotes = await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}/data/userNotes`);
  assert.equal(userNotes.noteMD, 'Ship on Friday');
  // The merged track and its conversion sit in the data directory; the record is gone.
  assert.ok(existsSync(path.join(dir, `${tesmorId}.m4a`)));
  assert.equal(await app.execute('return localStorage.getItem("recordingData")'), null);
});

test('a chosen audio file: converted beside itself and processed; a FAILED task is retried', async () => {
  const folder = mkdtempSync(path.join(app.home, 'music-'));
  const file = path.join(folder, 'Board call.wav');
  writeWav(file, 3, 16000);
  const tesmorId = `up${Date.now()}`;
  await newTesmor(tesmorId, 'audioUpload');
  stack.server.scriptTasks(['PROCESSING', { taskStatus: 'FAILED', error: { message: 'Transcription failed' } }]);

  await openProcessing('uploadData', {
    title: '', filePath: file, recordingDate: today(), fileName: 'Board call.wav', tesmorId,
  });
  await waitForPage(app, '/create-new-tesmor/processing-audio', 'Transcription failed', 'the failed task', 60000);
  const shown = await app.execute('return document.body.innerText');
  assert.ok(shown.includes(`${today()} • N/A`), shown);

  // The next task runs to the end.
  stack.server.scriptTasks(['PROCESSING', 'COMPLETED']);
  await click(app, button('Retry'));
  await waitForDetail(tesmorId);

  const tesmor = await assertProcessed(tesmorId, 3);
  // Saved without a name; the server names it.
  assert.equal(tesmor.name, STAND_IN_TRANSCRIPT_TITLE);
  assert.ok(existsSync(path.join(folder, `${tesmorId}.m4a`)), 'the conversion beside the chosen file');
  assert.equal(stack.server.requestsTo('/api/start-tesmors-task-desktop').length, 2);
  assert.equal(await app.execute('return localStorage.getItem("uploadData")'), null);
});

const STATUS_PATH = '/api/get-tesmors-desktop-task-status/';
const STATUS_ERROR = 'Failed to get processing status';

test('one failed status answer does not end the run: no error shown, one task, then the detail page', async () => {
  const folder = mkdtempSync(path.join(app.home, 'music-'));
  const file = path.join(folder, 'Standup.wav');
  writeWav(file, 2, 16000);
  const tesmorId = `blip${Date.now()}`;
  await newTesmor(tesmorId, 'audioUpload');
  // The first status request fails (a dropped connection would be retried by the web view
  // itself); the rest get the stand-in's own answers.
  let failed = false;
  stack.server.route(`GET ${STATUS_PATH}*`, () => {
    if (failed) return undefined;
    failed = true;
    return { status: 502, statusText: 'Bad Gateway', body: 'upstream restarting' };
  });

  await openProcessing('uploadData', {
    title: '', filePath: file, recordingDate: today(), fileName: 'Standup.wav', tesmorId,
  });
  // Watched until the detail page loads: the error box must never show on the way.
  let shown = [];
  const wanted = `appshell://localhost/tesmor/detail?id=${tesmorId}`;
  await app.waitFor(async () => {
    try {
      const text = await bodyText(app);
      if (text.includes(STATUS_ERROR) || text.includes('Retry')) shown.push(text);
      return (await loadedAddress(app)) === wanted;
    } catch {
      return false; // a page load under way
    }
  }, 90000, 'the detail page');
  assert.ok(failed, 'the stand-in dropped a status request');
  assert.deepEqual(shown, [], 'an error was shown while the task ran');
  assert.equal(stack.server.requestsTo('/api/start-tesmors-task-desktop').length, 1);
  await assertProcessed(tesmorId, 2);
});

test('Exit from the processing page, then an update the stack announces is offered', async () => {
  const folder = mkdtempSync(path.join(app.home, 'music-'));
  const file = path.join(folder, 'Long call.wav');
  writeWav(file, 2, 16000);
  const tesmorId = `exit${Date.now()}`;
  await newTesmor(tesmorId, 'audioUpload');
  stack.server.scriptTasks(['PROCESSING']);
  const [major, minor, patch] = appVersion().split('.').map(Number);
  stack.updates.publish({ version: `${major}.${minor}.${patch + 1}`, bytes: Buffer.from('not installed here'), notes: 'A patch' });
  try {
    await openProcessing('uploadData', {
      title: '', filePath: file, recordingDate: today(), fileName: 'Long call.wav', tesmorId,
    });
    // The task runs: the server stage polls.
    await app.waitFor(() => stack.server.requests.some((r) => r.path.startsWith(STATUS_PATH)), 60000, 'the status poll');
    await click(app, '//button[@aria-label="Exit processing"]');
    await click(app, button('Yes, exit'));
    await app.waitFor(async () => {
      try { return (await pathname(app)) === '/tabs/home'; } catch { return false; }
    }, 30000, 'the home page');
    assert.equal(await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`), null);

    // The first check runs 5 s after the page mounted; the title bar then offers the update.
    await find(app, button('Update'), 30000);
    assert.equal(await app.execute('return localStorage.getItem("processingInProgress")'), 'false');
  } finally {
    stack.updates.reset();
    await app.execute('localStorage.removeItem("latestUpdateAvailableVersion"); localStorage.removeItem("updateDetails")').catch(() => {});
  }
});

test('a double click on "Upload & Process" makes one tesmor', async () => {
  const folder = mkdtempSync(path.join(app.home, 'music-'));
  const file = path.join(folder, 'Retro.wav');
  writeWav(file, 2, 16000);
  const before = new Set(await stack.firestore.listDocumentIds(`users/${uid}/tesmors`));

  await app.wd('POST', '/url', { url: 'appshell://localhost/create-new-tesmor/file-upload' });
  await app.pageReady();
  await waitForPage(app, '/create-new-tesmor/file-upload', 'Select Audio File', 'the upload page', 30000);
  // The GTK file chooser answers through the bridge; seed its answer there.
  await app.execute(`
    const chosen = arguments[0];
    const core = window.__APPSHELL__.core;
    const invoke = core.invoke.bind(core);
    core.invoke = (cmd, args) => (cmd === 'plugin:dialog|open' ? Promise.resolve(chosen) : invoke(cmd, args));`, [file]);
  await click(app, button('Select Audio File'));
  await waitForPage(app, '/create-new-tesmor/file-upload', 'Retro.wav', 'the chosen file', 10000);

  const upload = await find(app, button('Upload & Process'));
  await app.wd('POST', '/actions', {
    actions: [{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', origin: { [ELEMENT]: upload }, x: 0, y: 0 },
        { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
        { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
      ],
    }],
  });
  await app.wd('DELETE', '/actions').catch(() => {});

  // Processed to its detail page (not left half-way by the second click).
  let created = [];
  await app.waitFor(async () => {
    try {
      const address = await loadedAddress(app);
      created = (await stack.firestore.listDocumentIds(`users/${uid}/tesmors`)).filter((id) => !before.has(id));
      return created.some((id) => address === `appshell://localhost/tesmor/detail?id=${id}`);
    } catch {
      return false;
    }
  }, 90000, 'the detail page of the upload');
  const processed = (await loadedAddress(app)).split('id=')[1];
  created = (await stack.firestore.listDocumentIds(`users/${uid}/tesmors`)).filter((id) => !before.has(id));
  assert.deepEqual(created, [processed], 'documents made');
  const tesmor = await stack.firestore.getDocument(`users/${uid}/tesmors/${processed}`);
  assert.equal(tesmor.tesmorType, 'audioUpload');
  assert.equal(tesmor.status, 'completed');
});

/** Two fresh tracks of a meeting in the data directory. */
function meetingTracks(micSeconds, sysSeconds) {
  const dir = dataDir();
  mkdirSync(dir, { recursive: true });
  const at = stamp();
  const mic = path.join(dir, `mic-recording-${at}.wav`);
  const sys = path.join(dir, `sys-recording-${at}.wav`);
  writeWav(mic, micSeconds, 48000);
  if (sysSeconds) writeWav(sys, sysSeconds, 44100);
  return { mic, sys };
}

const meetingRecord = (tesmorId, fields) => ({
  title: 'Planning', notes: '', micFilePath: null, sysFilePath: null,
  recordingDate: today(), recordingDuration: '00:03', tesmorId, ...fields,
});


test('a meeting whose second recorder never started is processed from the one track it has', async () => {
  const { mic } = meetingTracks(3, 0);
  const tesmorId = `one${Date.now()}`;
  await newTesmor(tesmorId, 'audioRecording');
  await openProcessing('recordingData', meetingRecord(tesmorId, { title: 'One track', micFilePath: mic }));
  await waitForDetail(tesmorId);
  const tesmor = await assertProcessed(tesmorId, 3);
  assert.equal(tesmor.name, 'One track');
});

test('an untitled meeting is named by the server and listed on the home page', async () => {
  const { mic, sys } = meetingTracks(2, 2);
  const tesmorId = `untitled${Date.now()}`;
  await newTesmor(tesmorId, 'audioRecording');
  const defaultTitle = `${new Date().toLocaleDateString('en-US', { month: 'long', day: 'numeric' })} Meeting`;
  await openProcessing('recordingData', meetingRecord(tesmorId, { title: defaultTitle, micFilePath: mic, sysFilePath: sys }));
  await waitForDetail(tesmorId);
  const tesmor = await assertProcessed(tesmorId, 2);
  assert.equal(tesmor.name, STAND_IN_TRANSCRIPT_TITLE);

  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
  await app.pageReady();
  await find(app, `//*[@aria-label=${JSON.stringify(`Open meeting: ${STAND_IN_TRANSCRIPT_TITLE}`)}]`, 60000);
});

test('a reload while the server task runs follows that task: one task, and the meeting completes', async () => {
  const { mic, sys } = meetingTracks(2, 2);
  const tesmorId = `reload${Date.now()}`;
  await newTesmor(tesmorId, 'audioRecording');
  stack.server.scriptTasks([...Array(8).fill('PROCESSING'), 'COMPLETED']);
  await openProcessing('recordingData', meetingRecord(tesmorId, { title: 'Reloaded', micFilePath: mic, sysFilePath: sys }));
  await app.waitFor(() => stack.server.requests.filter((r) => r.path.startsWith(STATUS_PATH)).length >= 2, 60000, 'the status poll');
  await app.execute('location.reload()');
  await waitForDetail(tesmorId);
  assert.equal(stack.server.requestsTo('/api/start-tesmors-task-desktop').length, 1, 'tasks started');
  const tesmor = await assertProcessed(tesmorId, 2);
  assert.equal(tesmor.name, 'Reloaded');
});

const START_PATH = '/api/start-tesmors-task-desktop';
const startsSent = () => stack.server.requestsTo(START_PATH).filter((r) => r.method === 'POST').length;

test('a task the server forgets is dropped on the reload that follows it: one new task, and the meeting completes', async () => {
  const { mic, sys } = meetingTracks(2, 2);
  const tesmorId = `forgot${Date.now()}`;
  await newTesmor(tesmorId, 'audioRecording');
  stack.server.scriptTasks([...Array(4).fill('PROCESSING'), 'COMPLETED']);
  await openProcessing('recordingData', meetingRecord(tesmorId, { title: 'Forgotten', micFilePath: mic, sysFilePath: sys }));
  await app.waitFor(() => stack.server.requests.filter((r) => r.path.startsWith(STATUS_PATH)).length >= 2, 60000, 'the status poll');
  const [first] = stack.server.startedTasks(tesmorId);
  // The page loaded again follows the stored task id, which the server has lost meanwhile.
  await app.execute('location.reload()');
  assert.deepEqual(stack.server.forgetTasks(tesmorId), [first.id]);
  await waitForDetail(tesmorId);

  const started = stack.server.startedTasks(tesmorId);
  assert.equal(started.length, 2, 'tasks started');
  assert.equal(startsSent(), 2, 'starts sent');
  assert.ok(stack.server.requestsTo(`${STATUS_PATH}${first.id}`).length >= 2, 'the forgotten task was asked for');
  const tesmor = await assertProcessed(tesmorId, 2);
  assert.equal(tesmor.name, 'Forgotten');
  assert.equal(await app.execute('return localStorage.getItem("recordingData")'), null);
});

test('a start whose answer is lost after the server took it is not sent again: one task, and the page finishes with it', async () => {
  const folder = mkdtempSync(path.join(app.home, 'music-'));
  const file = path.join(folder, 'Train call.wav');
  writeWav(file, 2, 16000);
  const tesmorId = `lost${Date.now()}`;
  await newTesmor(tesmorId, 'audioUpload');
  stack.server.loseStartAnswers(1);
  await app.execute('localStorage.removeItem("recordingData"); localStorage.removeItem("uploadData")');
  await openProcessing('uploadData', { title: '', filePath: file, recordingDate: today(), fileName: 'Train call.wav', tesmorId });
  await waitForPage(app, PROCESSING_PATH, 'The connection was lost just as processing was starting', 'the lost answer told', 60000);
  assert.ok((await bodyText(app)).includes('Retry'));
  // Longer than the pause after which a start the network failed is sent again.
  await sleep(8000);
  assert.equal(stack.server.startedTasks(tesmorId).length, 1, 'tasks started');
  assert.equal(startsSent(), 1, 'starts sent');

  // The server runs the task it took, unasked; the page sees what it wrote and goes on.
  await stack.server.finishTasks(tesmorId);
  await waitForDetail(tesmorId);
  assert.equal(stack.server.startedTasks(tesmorId).length, 1, 'tasks started');
  assert.equal(startsSent(), 1, 'starts sent');
  await assertProcessed(tesmorId, 2);
  assert.equal(await app.execute('return localStorage.getItem("uploadData")'), null);
});

test('a page load while the start is on its way: the page loaded anew sends no second start, and finishes with the one task', async () => {
  const folder = mkdtempSync(path.join(app.home, 'music-'));
  const file = path.join(folder, 'Slow line.wav');
  writeWav(file, 2, 16000);
  const tesmorId = `onway${Date.now()}`;
  await newTesmor(tesmorId, 'audioUpload');
  const release = stack.server.holdStartAnswers();
  try {
    await openProcessing('uploadData', { title: '', filePath: file, recordingDate: today(), fileName: 'Slow line.wav', tesmorId });
    await app.waitFor(() => stack.server.startedTasks(tesmorId).length === 1, 60000, 'the start taken by the server');
    // A full load (Back, a reload, a close) ends the run whose start is still on its way.
    await app.execute('location.reload()');
    await app.pageReady();
    await waitForPage(app, PROCESSING_PATH, 'The connection was lost just as processing was starting', 'the start left unanswered told', 60000);
    // Longer than the pause after which a start the network failed is sent again.
    await sleep(8000);
    assert.equal(startsSent(), 1, 'starts sent');
  } finally {
    release();
  }
  // The server runs the task it took, unasked; the page sees what it wrote and goes on.
  await stack.server.finishTasks(tesmorId);
  await waitForDetail(tesmorId);
  assert.equal(stack.server.startedTasks(tesmorId).length, 1, 'tasks started');
  assert.equal(startsSent(), 1, 'starts sent');
  await assertProcessed(tesmorId, 2);
});

test('uploads held: the page says it waits for the network, then completes once they go through', async () => {
  const folder = mkdtempSync(path.join(app.home, 'music-'));
  const file = path.join(folder, 'Offsite.wav');
  writeWav(file, 2, 16000);
  const tesmorId = `held${Date.now()}`;
  await newTesmor(tesmorId, 'audioUpload');
  const release = stack.holdStorageUploads();
  try {
    await openProcessing('uploadData', { title: '', filePath: file, recordingDate: today(), fileName: 'Offsite.wav', tesmorId });
    await waitForPage(app, PROCESSING_PATH, WAITING, 'the waiting state', 60000);
    const shown = await bodyText(app);
    assert.ok(!shown.includes('Retry'), shown);
    assert.equal(stack.server.requestsTo('/api/start-tesmors-task-desktop').length, 0);
  } finally {
    release();
  }
  await waitForDetail(tesmorId);
  await assertProcessed(tesmorId, 2);
});

test('Exit while document writes are held: home at once, and no document is left once they go through', async () => {
  const { mic, sys } = meetingTracks(2, 2);
  const tesmorId = `exitheld${Date.now()}`;
  await newTesmor(tesmorId, 'audioRecording');
  stack.server.scriptTasks(['PROCESSING']);
  const release = stack.holdFirestoreWrites();
  try {
    await openProcessing('recordingData', meetingRecord(tesmorId, { title: 'Left early', notes: 'typed', micFilePath: mic, sysFilePath: sys }));
    await waitForPage(app, PROCESSING_PATH, WAITING, 'the waiting state', 60000);
    await click(app, '//button[@aria-label="Exit processing"]');
    await click(app, button('Yes, exit'));
    await app.waitFor(() => onPath(app, '/tabs/home'), 15000, 'the home page at once');
  } finally {
    release();
  }
  // Once the machine has sent everything it kept, nothing of the meeting is in the store.
  await app.waitFor(async () => {
    const kept = await app.execute('return localStorage.getItem("pendingStoreWrites")').catch(() => 'unknown');
    return kept === null || kept === '[]' || kept === '{}';
  }, 60000, 'the kept writes sent');
  for (const doc of ['', '/data/userNotes', '/data/noteData', '/data/transcriptData']) {
    assert.equal(await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}${doc}`), null, `document ${doc || 'tesmor'}`);
  }
  assert.equal(stack.server.requestsTo('/api/start-tesmors-task-desktop').length, 0);
  assert.equal(await app.execute('return localStorage.getItem("recordingData")'), null);
});

test('status requests that get no answer are given up, and the poll goes on to the end', async () => {
  const folder = mkdtempSync(path.join(app.home, 'music-'));
  const file = path.join(folder, 'Stalled.wav');
  writeWav(file, 2, 16000);
  const tesmorId = `stall${Date.now()}`;
  await newTesmor(tesmorId, 'audioUpload');
  let answer;
  const stalled = new Promise((resolve) => (answer = resolve));
  stack.server.route(`GET ${STATUS_PATH}*`, { hold: stalled });
  const statusRequests = () => stack.server.requests.filter((r) => r.path.startsWith(STATUS_PATH)).length;
  try {
    await openProcessing('uploadData', { title: '', filePath: file, recordingDate: today(), fileName: 'Stalled.wav', tesmorId });
    // The web view keeps a few connections per host: requests that are never given up fill them
    // and no further one reaches the server. Given up, they make room for the next.
    await app.waitFor(() => statusRequests() >= 14, 120000, 'status requests beyond the connections a stalled poll fills');
    assert.ok(stack.server.openRequests() <= 12, `${stack.server.openRequests()} requests open`);
    const shown = await bodyText(app);
    assert.ok(!shown.includes('Retry'), shown);
  } finally {
    stack.server.route(`GET ${STATUS_PATH}*`, () => undefined);
    answer();
  }
  await waitForDetail(tesmorId);
  await assertProcessed(tesmorId, 2);
});

test('a meeting kept while signed out is processed once the user signs in on that page', async () => {
  const { mic, sys } = meetingTracks(2, 2);
  const tesmorId = `signin${Date.now()}`;
  await newTesmor(tesmorId, 'audioRecording');
  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
  await app.pageReady();
  await signOut(app);
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page after sign-out', 60000);
  // The login page loads with the meeting's record there: its check runs signed out. The record
  // is an earlier build's, naming nobody: it is the user's whose account holds its tesmor.
  const record = meetingRecord(tesmorId, { title: 'After sign-in', micFilePath: mic, sysFilePath: sys });
  await app.execute('localStorage.setItem("recordingData", arguments[0])', [JSON.stringify(record)]);
  await app.wd('POST', '/url', { url: 'appshell://localhost/auth/login' });
  await app.pageReady();
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page', 60000);
  assert.ok(await app.execute('return localStorage.getItem("recordingData")'), 'the record waits for a user');

  // Signed in on that same page, the meeting is processed, behind whatever page the user is on.
  await click(app, button('Sign in with Google'));
  await app.waitFor(async () => (await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`))?.status === 'completed',
    120000, `the meeting ${tesmorId} processed`);
  const tesmor = await assertProcessed(tesmorId, 2);
  assert.equal(tesmor.name, 'After sign-in');
});

