// What the user types on the detail page while the document store takes no write, in the real
// app on the local stack (the front holds the page's write stream; reads go on): notes typed just
// before Back are stored once writes come back, and shown when the meeting is opened again before
// then; notes typed before the app quits are stored after the next start on the same home.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp } from './lib/app.mjs';
import { startAppOnStack } from './lib/stack_app.mjs';
import { button, click, signInWithGoogle, sleep, waitForPage, waitForSignedInPage } from './lib/ui.mjs';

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
