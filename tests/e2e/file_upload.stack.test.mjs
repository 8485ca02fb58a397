// The upload page on the local stack, signed in, while the document store takes no write: a user
// who leaves the page (Cancel, Record Instead) before the upload's document is written stays where
// they went once the write gets through, and the upload leaves no document behind. The GTK file
// chooser cannot be driven through WebDriver, so its answer is seeded in the page's bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { startAppOnStack } from './lib/stack_app.mjs';
import { button, click, pathname, signInWithGoogle, waitForPage, waitForSignedInPage } from './lib/ui.mjs';
import { writeWav } from './lib/wav.mjs';

const UPLOAD_URL = 'appshell://localhost/create-new-tesmor/file-upload';
const RECORDING_PATH = '/create-new-tesmor/recording';
const haveServer = !!process.env.PULSE_SERVER;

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

const dataDir = () => path.join(app.home, '.local/share', 'orbena.korvel.tesmors.mac');
const wavs = (prefix) => (existsSync(dataDir()) ? readdirSync(dataDir()).filter((n) => n.startsWith(prefix) && n.endsWith('.wav')) : []);

async function tesmorsOfType(tesmorType) {
  const found = [];
  for (const id of await stack.firestore.listDocumentIds(`users/${uid}/tesmors`)) {
    const doc = await stack.firestore.getDocument(`users/${uid}/tesmors/${id}`);
    if (doc?.tesmorType === tesmorType) found.push(id);
  }
  return found;
}

// The page console from now on, until the next full load (the upload page writes its
// diagnostics there).
const captureConsole = () =>
  app.execute(`window.__console = [];
    for (const level of ['log', 'info', 'warn', 'error']) {
      const write = console[level];
      console[level] = (...args) => { window.__console.push(args.map(String).join(' ')); write.apply(console, args); };
    }`);
const consoleLines = () => app.execute('return window.__console || []').catch(() => []);

/**
 * Opens the upload page, chooses a file and clicks "Upload & Process" while the store holds every
 * write; resolves the release of the writes.
 */
async function heldUpload() {
  const folder = mkdtempSync(path.join(app.home, 'music-'));
  const file = path.join(folder, 'Standup.wav');
  writeWav(file, 2, 16000);
  await app.wd('POST', '/url', { url: UPLOAD_URL });
  await app.pageReady();
  await waitForPage(app, '/create-new-tesmor/file-upload', 'Select Audio File', 'the upload page', 30000);
  await app.execute(`
    const chosen = arguments[0];
    const core = window.__APPSHELL__.core;
    const invoke = core.invoke.bind(core);
    core.invoke = (cmd, args) => (cmd === 'plugin:dialog|open' ? Promise.resolve(chosen) : invoke(cmd, args));`, [file]);
  await click(app, button('Select Audio File'));
  await waitForPage(app, '/create-new-tesmor/file-upload', 'Standup.wav', 'the chosen file', 10000);
  await captureConsole();
  const release = stack.holdFirestoreWrites();
  await click(app, button('Upload & Process'));
  return release;
}

test('Cancel on the upload page during a held write leaves the user where they went, with no document left', async () => {
  const release = await heldUpload();
  let released = false;
  try {
    await click(app, '//a[normalize-space(.)="Cancel"]');
    await waitForSignedInPage(app, '/tabs/home', 'the home page after Cancel');
    release();
    released = true;
    // The held write gets through; the page that was left decides what becomes of it.
    let where;
    await app.waitFor(async () => {
      where = await pathname(app).catch(() => 'a page load');
      if (where !== '/tabs/home') return true;
      return (await consoleLines()).some((line) => line.startsWith('[UPLOAD] Left before the upload was handed over'));
    }, 60000, 'the late answer of the upload handled');
    assert.equal(where, '/tabs/home', 'the late answer took the user away from where they went');
    await app.waitFor(async () => (await tesmorsOfType('audioUpload')).length === 0, 30000, 'no upload document left');
    assert.equal(await app.execute('return localStorage.getItem("uploadData")'), null, 'a hand-over record was left');
    assert.equal(await pathname(app), '/tabs/home');
  } finally {
    if (!released) release();
  }
});

test('Record Instead during a held write: the recording page keeps recording once the write gets through', { skip: !haveServer && 'PULSE_SERVER is not set' }, async () => {
  const release = await heldUpload();
  let released = false;
  try {
    await click(app, '//a[normalize-space(.)="Record Instead"]');
    await app.waitFor(async () => (await pathname(app).catch(() => '')) === RECORDING_PATH, 30000, 'the recording page');
    release();
    released = true;
    // Both writes get through, the upload's first; the meeting records.
    let where;
    await app.waitFor(async () => {
      where = await pathname(app).catch(() => 'a page load');
      if (where !== RECORDING_PATH) return true;
      return (await tesmorsOfType('audioRecording')).length === 1 && wavs('mic-recording-').length === 1 && (await tesmorsOfType('audioUpload')).length === 0;
    }, 60000, 'the meeting recording and the upload document gone');
    assert.equal(where, RECORDING_PATH, 'the late answer of the upload took the user away from the recording');
    assert.equal(await app.execute('return localStorage.getItem("uploadData")'), null, 'a hand-over record was left');
    const mic = path.join(dataDir(), wavs('mic-recording-')[0]);
    const size = statSync(mic).size;
    await app.waitFor(async () => statSync(mic).size > size, 20000, 'the microphone track growing');
    assert.equal(await pathname(app), RECORDING_PATH);
  } finally {
    if (!released) release();
    for (const cmd of ['stop_recording', 'stop_system_recording', 'stop_timer']) await app.invoke(cmd, {}).catch(() => {});
  }
});
