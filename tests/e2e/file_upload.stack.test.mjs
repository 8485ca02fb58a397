// The upload page on the local stack, signed in, while the document store takes no write: a user
// who leaves the page (Cancel, Record Instead) while one of its steps is still under way stays
// where they went when that step answers, and the upload leaves no document behind. The GTK file
// chooser cannot be driven through WebDriver, so its answer is seeded in the page's bridge, where
// the test also decides when it comes.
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

// Every write the app keeps on this machine has reached the store.
const keptWritesSent = async () => (await app.execute('return localStorage.getItem("pendingStoreWrites")')) === null;

/**
 * Opens the upload page and clicks "Select Audio File" while the store holds every write; the
 * dialog stays open until `answer()` hands it the file. Resolves {answer, release}.
 */
async function openDialogWithWritesHeld() {
  const folder = mkdtempSync(path.join(app.home, 'music-'));
  const file = path.join(folder, 'Standup.wav');
  writeWav(file, 2, 16000);
  await app.wd('POST', '/url', { url: UPLOAD_URL });
  await app.pageReady();
  await waitForPage(app, '/create-new-tesmor/file-upload', 'Select Audio File', 'the upload page', 30000);
  await app.execute(`
    const core = window.__APPSHELL__.core;
    const invoke = core.invoke.bind(core);
    core.invoke = (cmd, args) =>
      cmd === 'plugin:dialog|open' ? new Promise((resolve) => (window.__answerDialog = resolve)) : invoke(cmd, args);`);
  const release = stack.holdFirestoreWrites();
  await click(app, button('Select Audio File'));
  await app.waitFor(async () => app.execute('return typeof window.__answerDialog === "function"'), 10000, 'the open dialog');
  // Client-side navigation keeps the page's script: the dialog answers after the page was left.
  const answer = () => app.executeAsync('const [chosen, done] = arguments; window.__answerDialog(chosen); setTimeout(done, 100);', [file]);
  return { answer, release };
}

test('Cancel during a held write, with the file dialog still open, leaves the user where they went, with no document left', async () => {
  const { answer, release } = await openDialogWithWritesHeld();
  let released = false;
  try {
    await click(app, '//a[normalize-space(.)="Cancel"]');
    await waitForSignedInPage(app, '/tabs/home', 'the home page after Cancel');
    await answer();
    release();
    released = true;
    await app.waitFor(keptWritesSent, 60000, 'the kept writes sent');
    assert.equal(await pathname(app), '/tabs/home', 'the dialog\'s answer took the user away from where they went');
    assert.deepEqual(await tesmorsOfType('audioUpload'), [], 'an upload document was made');
    assert.equal(await app.execute('return localStorage.getItem("uploadData")'), null, 'a hand-over record was left');
  } finally {
    if (!released) release();
  }
});

test('Record Instead during a held write, with the file dialog still open: the recording page keeps recording', { skip: !haveServer && 'PULSE_SERVER is not set' }, async () => {
  const { answer, release } = await openDialogWithWritesHeld();
  let released = false;
  try {
    await click(app, '//a[normalize-space(.)="Record Instead"]');
    await app.waitFor(async () => (await pathname(app).catch(() => '')) === RECORDING_PATH, 30000, 'the recording page');
    await app.waitFor(async () => wavs('mic-recording-').length === 1, 30000, 'the microphone track');
    await answer();
    release();
    released = true;
    await app.waitFor(async () => (await keptWritesSent()) && (await tesmorsOfType('audioRecording')).length === 1, 60000, 'the meeting\'s document stored');
    const mic = path.join(dataDir(), wavs('mic-recording-')[0]);
    const size = statSync(mic).size;
    await app.waitFor(async () => statSync(mic).size > size, 20000, 'the microphone track growing');
    assert.equal(await pathname(app), RECORDING_PATH, 'the upload page took the user away from the recording');
    assert.deepEqual(await tesmorsOfType('audioUpload'), [], 'an upload document was made');
    assert.equal(await app.execute('return localStorage.getItem("uploadData")'), null, 'a hand-over record was left');
  } finally {
    if (!released) release();
    for (const cmd of ['stop_recording', 'stop_system_recording', 'stop_timer']) await app.invoke(cmd, {}).catch(() => {});
  }
});
