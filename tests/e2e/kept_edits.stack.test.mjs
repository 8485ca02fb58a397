// What the user types on the detail page while the document store takes no write, in the real
// app on the local stack (the front holds the page's write stream; reads go on): notes typed just
// before Back are stored once writes come back, and shown when the meeting is opened again before
// then; notes typed before the app quits are stored after the next start on the same home; so is
// feedback; the share switch answers once kept. A change the store refuses (notes over its size
// limit) is told, on the page that made it with the text still there, or after a later start.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp } from './lib/app.mjs';
import { startAppOnStack } from './lib/stack_app.mjs';
import { bodyText, button, click, find, signInWithGoogle, sleep, type, waitForPage, waitForSignedInPage } from './lib/ui.mjs';

let stack;
let app;
let home;
let uid;
let release = null;

before(async () => {
  // One home for the whole file: the app is started again on it.
  home = mkdtempSync(path.join(process.env.TESMORS_TEST_TMP || os.tmpdir(), 'tesmors-kept-'));
  ({ stack, app } = await startAppOnStack({ home }));
  uid = await signInWithGoogle(app, stack);
});
after(async () => {
  release?.();
  await app?.quit();
  await stack?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

function hold() {
  release = stack.holdFirestoreWrites();
  return () => {
    release?.();
    release = null;
  };
}

async function writeTesmor(id) {
  const base = `users/${uid}/tesmors/${id}`;
  await stack.firestore.setDocument(base, {
    id,
    name: 'Weekly sync',
    emoji: '\u{1F399}\u{FE0F}',
    dateCreated: new Date('2026-12-14T10:00:00Z'),
    durationInSeconds: 6,
    tesmorType: 'audioRecording',
    status: 'completed',
  });
  await stack.firestore.setDocument(`${base}/data/transcriptData`, {
    title: 'Weekly sync',
    transcriptObj: [{ start: 1000, end: 4000, speakerLabel: 'Ada', text: 'Welcome.' }],
    durationSeconds: 6,
  });
  await stack.firestore.setDocument(`${base}/data/noteData`, { noteText: '# Summary\n\n- Plans agreed' });
  await stack.firestore.setDocument(`${base}/data/userNotes`, { noteMD: 'My own note' });
  return base;
}

const text = (css) => app.execute('return document.querySelector(arguments[0])?.textContent ?? null', [css]);
const NOTES = '[data-tab-panel="notes"] .ProseMirror';

/** Types on the keyboard into whatever has the focus. */
const keys = (typed) =>
  app.wd('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [...typed].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]) }],
  });

/** Opens home, then the meeting (so that Back has somewhere to go), on its Notes tab. */
async function openNotes(id) {
  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
  await waitForSignedInPage(app, '/tabs/home');
  await app.wd('POST', '/url', { url: `appshell://localhost/tesmor/detail?id=${id}` });
  await waitForPage(app, '/tesmor/detail', 'Plans agreed', 'the detail view');
  await click(app, button('Notes'));
  await app.waitFor(async () => (await text(NOTES))?.includes('My own note'), 10000, 'the own notes');
}

async function waitForStoredNotes(base, wanted, what) {
  let last;
  try {
    await app.waitFor(async () => {
      last = (await stack.firestore.getDocument(`${base}/data/userNotes`))?.noteMD;
      return last?.includes(wanted);
    }, 30000, what);
  } catch (error) {
    throw new Error(`${error.message}: stored ${JSON.stringify(last)}`);
  }
}

test('notes typed, then Back while writes are held 6 s, are stored once they come back', async () => {
  const id = 'kept-back';
  const base = await writeTesmor(id);
  await openNotes(id);

  const letGo = hold();
  const held = Date.now();
  await click(app, NOTES);
  await keys(' typed before Back');
  await click(app, 'button[aria-label="Back"]');
  await waitForSignedInPage(app, '/tabs/home', 'the home page after Back');
  assert.ok(Date.now() - held < 6000, `Back took ${Date.now() - held} ms with writes held`);

  // Opened again while the store still has the old notes: the page shows what this machine holds.
  await app.wd('POST', '/url', { url: `appshell://localhost/tesmor/detail?id=${id}` });
  await waitForPage(app, '/tesmor/detail', 'Plans agreed', 'the detail view again');
  await click(app, button('Notes'));
  await app.waitFor(async () => (await text(NOTES))?.includes('typed before Back'), 10000, 'the kept notes on the page');
  assert.equal((await stack.firestore.getDocument(`${base}/data/userNotes`)).noteMD, 'My own note');

  await sleep(Math.max(0, 6000 - (Date.now() - held)));
  letGo();
  await waitForStoredNotes(base, 'typed before Back', 'the notes in the store');
});

test('notes typed while writes are held are stored after the app quits and starts again', async () => {
  const id = 'kept-restart';
  const base = await writeTesmor(id);
  await openNotes(id);

  const letGo = hold();
  await click(app, NOTES);
  await keys(' typed before quitting');
  // Past the editor's delay: the write has been sent, and waits at the front.
  await sleep(2500);
  await app.quit();
  app = null;

  app = await startApp({ home });
  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
  await waitForSignedInPage(app, '/tabs/home', 'the home page after the new start');
  assert.equal((await stack.firestore.getDocument(`${base}/data/userNotes`)).noteMD, 'My own note');
  letGo();
  await waitForStoredNotes(base, 'typed before quitting', 'the notes in the store after the new start');
});

/** Opens home, then the meeting, on its Tesmors tab. */
async function openDetail(id) {
  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
  await waitForSignedInPage(app, '/tabs/home');
  await app.wd('POST', '/url', { url: `appshell://localhost/tesmor/detail?id=${id}` });
  await waitForPage(app, '/tesmor/detail', 'Plans agreed', 'the detail view');
}

/** Starts the app again on the same home and opens the home page. */
async function restart() {
  await app.quit();
  app = null;
  app = await startApp({ home });
  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
  await waitForSignedInPage(app, '/tabs/home', 'the home page after the new start');
}

const toastWith = (title) => `//*[@data-sonner-toast][.//*[normalize-space(.)=${JSON.stringify(title)}]]`;

test('feedback given while writes are held answers at once and reaches the store after the app starts again', async () => {
  const id = 'kept-feedback';
  await writeTesmor(id);
  await openDetail(id);
  const before = (await stack.firestore.listDocumentIds('feedback')).length;

  const letGo = hold();
  await click(app, 'button[aria-label="Thumbs down"]');
  await type(app, 'textarea#feedback', ' The audio was cut.');
  await click(app, button('Submit'));
  await find(app, '//*[starts-with(normalize-space(.), "Feedback submitted!")]', 10000);
  assert.equal(await app.execute('return !!document.querySelector("textarea#feedback")'), false, 'the dialog closed');

  await restart();
  letGo();
  let ids = [];
  await app.waitFor(async () => (ids = await stack.firestore.listDocumentIds('feedback')).length > before, 30000, 'the feedback in the store');
  await sleep(2000);
  ids = await stack.firestore.listDocumentIds('feedback');
  assert.equal(ids.length, before + 1, 'stored once');
  const stored = await Promise.all(ids.map((doc) => stack.firestore.getDocument(`feedback/${doc}`)));
  const mine = stored.find((entry) => entry.tesmorsId === id);
  assert.equal(mine.feedbackText, 'I had issues with a tesmor: Weekly sync The audio was cut.');
  assert.equal(mine.userId, uid);
  assert.ok(mine.timestamp instanceof Date, `the store's time: ${mine.timestamp}`);
});

test('the share switch answers once kept while writes are held, and the store has it once they come back', async () => {
  const id = 'kept-share';
  const base = await writeTesmor(id);
  await openDetail(id);

  const letGo = hold();
  await click(app, button('Share'));
  await click(app, '[role="switch"][aria-checked="false"]');
  await find(app, '//*[normalize-space(.)="Sharing settings updated"]', 10000);
  await app.waitFor(
    () => app.execute('const s = document.querySelector(\'[role="switch"]\'); return !!s && !s.disabled'),
    5000,
    'the switch usable again',
  );
  assert.equal((await stack.firestore.getDocument(base)).isLinkEnabled, undefined);
  letGo();
  await app.waitFor(async () => (await stack.firestore.getDocument(base)).isLinkEnabled === true, 30000, 'isLinkEnabled in the store');
});

// More than the store takes in one field (1 MiB): it refuses the write for good.
const TOO_LARGE = 'x'.repeat(1_100_000);

/** Pastes `text` into the focused editor, as the user's paste does. */
const paste = (text) =>
  app.execute(
    `const editor = document.querySelector(arguments[0]);
     const data = new DataTransfer();
     data.setData('text/plain', arguments[1]);
     editor.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));`,
    [NOTES, text],
  );

test('notes the store refuses are told on the page that wrote them, and stay on screen', async () => {
  const id = 'kept-refused';
  const base = await writeTesmor(id);
  await openNotes(id);
  await click(app, NOTES);
  await paste(TOO_LARGE);
  await app.waitFor(async () => (await text(NOTES))?.length > 1_000_000, 10000, 'the pasted notes');

  await find(app, toastWith('Not saved: your notes'), 30000);
  assert.match(await bodyText(app), /still on this screen/);
  assert.ok((await text(NOTES)).length > 1_000_000, 'the notes left on screen');
  assert.equal((await stack.firestore.getDocument(`${base}/data/userNotes`)).noteMD, 'My own note');
});

test('notes the store refuses when sent again at a later start are told there', async () => {
  const id = 'kept-refused-later';
  const base = await writeTesmor(id);
  await openNotes(id);
  const letGo = hold();
  await click(app, NOTES);
  await paste(TOO_LARGE);
  // Past the editor's delay: the write has been sent, and waits at the front.
  await sleep(2500);

  await restart();
  letGo();
  await find(app, toastWith('Not saved: your notes'), 30000);
  assert.match(await bodyText(app), /made earlier on this computer/);
  assert.equal((await stack.firestore.getDocument(`${base}/data/userNotes`)).noteMD, 'My own note');
});
