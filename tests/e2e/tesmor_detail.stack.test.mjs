// The tesmor detail page in the real app on the local stack: a processed tesmor (documents
// written as an administrator, its M4A in the Storage stand-in) opens with its notes and
// transcript rows; its audio plays from the stand-in (the position advances); a typed title
// renames it after a second; a Notes edit reaches userNotes; thumbs down writes feedback; the
// rating strip's thumbs are drawn in colour. Edits typed just before Back are all stored, and a
// page opened while the document store refuses reads, briefly or for long, waits and shows the
// meeting once it answers, with the title bar's Back as a way out meanwhile; an id the store can
// never read shows its error.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, EXE } from './lib/app.mjs';
import {
  ELEMENT,
  bodyText,
  button,
  click,
  clockSeconds,
  find,
  pressKeyOn,
  signInWithGoogle,
  sleep,
  type,
  waitForPage,
  waitForSignedInPage,
} from './lib/ui.mjs';
import { writeWav } from './lib/wav.mjs';
import { start } from '../../scripts/stack/stack.mjs';

let stack;
let app;
before(async () => {
  stack = await start();
  app = await startApp();
  stack.browser.register(app.env, { appExe: EXE });
});
after(async () => {
  await app?.quit();
  await stack?.stop();
});

const TESMOR = 'detail-e2e-1';
const TRANSCRIPT = [
  { start: 1000, end: 4000, speakerLabel: 'Ada', text: 'Welcome to the weekly sync.' },
  { start: 65000, end: 70000, speakerLabel: '', text: 'Thanks, all.' },
];

// An AAC file such as the processing page uploads.
function m4aBytes(seconds) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tesmors-m4a-'));
  try {
    const wav = path.join(dir, 'tone.wav');
    const m4a = path.join(dir, 'tone.m4a');
    writeWav(wav, seconds);
    const run = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', wav, '-c:a', 'aac', '-b:a', '64k', m4a]);
    assert.equal(run.status, 0, String(run.stderr));
    return readFileSync(m4a);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The stand-in takes the uid from the token's claims, as the SDK's upload sends it.
async function uploadAudio(uid, bytes, TESMOR) {
  const b64 = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
  const token = `${b64({ alg: 'none', typ: 'JWT' })}.${b64({ user_id: uid, sub: uid })}.`;
  const boundary = 'detail-e2e-boundary';
  const body = Buffer.concat([
    Buffer.from(`--${boundary}\r\nContent-Type: application/json; charset=utf-8\r\n\r\n`),
    Buffer.from(JSON.stringify({ name: `${uid}/savedTesmors/${TESMOR}.m4a`, contentType: 'audio/mp4' })),
    Buffer.from(`\r\n--${boundary}\r\nContent-Type: audio/mp4\r\n\r\n`),
    bytes,
    Buffer.from(`\r\n--${boundary}--`),
  ]);
  const name = encodeURIComponent(`${uid}/savedTesmors/${TESMOR}.m4a`);
  const response = await fetch(`${stack.front}/v0/b/${encodeURIComponent(stack.bucket)}/o?name=${name}`, {
    method: 'POST',
    headers: { Authorization: `Firebase ${token}`, 'Content-Type': `multipart/related; boundary=${boundary}` },
    body,
  });
  assert.equal(response.status, 200, await response.text());
}

async function writeTesmor(uid, { id: TESMOR = 'detail-e2e-1', audio = true } = {}) {
  const base = `users/${uid}/tesmors/${TESMOR}`;
  await stack.firestore.setDocument(base, {
    id: TESMOR,
    name: 'Weekly sync',
    emoji: '\u{1F399}\u{FE0F}',
    dateCreated: new Date('2026-12-14T10:00:00Z'),
    durationInSeconds: 6,
    tesmorType: 'audioRecording',
    status: 'completed',
  });
  await stack.firestore.setDocument(`${base}/data/transcriptData`, {
    title: 'Weekly sync',
    transcriptObj: TRANSCRIPT,
    durationSeconds: 6,
  });
  await stack.firestore.setDocument(`${base}/data/noteData`, { noteText: '# Summary\n\n- Plans agreed' });
  await stack.firestore.setDocument(`${base}/data/userNotes`, { noteMD: 'My own note' });
  if (audio) await uploadAudio(uid, m4aBytes(6), TESMOR);
}

// One sign-in for the file; each test writes a tesmor of its own.
let signedInUid;
async function signedIn() {
  signedInUid ??= await signInWithGoogle(app, stack);
  return signedInUid;
}

async function openDetail(id, text = 'Plans agreed') {
  await app.wd('POST', '/url', { url: `appshell://localhost/tesmor/detail?id=${id}` });
  await app.pageReady();
  await waitForPage(app, '/tesmor/detail', text, 'the detail view with the generated notes');
}

/** Types on the keyboard into whatever has the focus. */
const keys = (text) =>
  app.wd('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [...text].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]) }],
  });

const text = (css) => app.execute('return document.querySelector(arguments[0])?.textContent ?? null', [css]);
const TITLE = 'input[aria-label="Meeting title"]';

test('a processed tesmor opens with notes, transcript and playable audio, and saves its edits', async () => {
  const uid = await signedIn();
  await writeTesmor(uid);
  await openDetail(TESMOR);
  assert.equal(await app.execute(`return document.querySelector('${TITLE}').value`), 'Weekly sync');
  assert.ok((await text('[role="tabpanel"]')).includes('Summary'));

  // The audio plays from the Storage stand-in.
  await click(app, button('Audio Recording'));
  await app.waitFor(() => app.execute(`return !!document.querySelector('button[aria-label="Play"]:not([disabled])')`),
    30000, 'the loaded player');
  await click(app, 'button[aria-label="Play"]');
  const position = () => text('[role="slider"] + span');
  await app.waitFor(async () => clockSeconds(await position()) > 0, 20000, 'the position to advance');
  await click(app, 'button[aria-label="Pause"]');
  // Paused, Space on the track seeks to the middle; Play goes on from there.
  await app.waitFor(() => app.execute(`return !!document.querySelector('button[aria-label="Play"]')`), 5000, 'the paused player');
  await pressKeyOn(app, '[role="slider"]');
  await app.waitFor(async () => (await position()) === '0:03', 5000, 'the seek to the middle');
  await click(app, 'button[aria-label="Play"]');
  await app.waitFor(async () => clockSeconds(await position()) > 3, 15000, 'the position to advance after the seek');
  await click(app, 'button[aria-label="Pause"]');

  // The title is written a second after the last key.
  const titleField = await find(app, TITLE);
  await app.wd('POST', `/element/${titleField}/clear`, {});
  await type(app, TITLE, 'Renamed sync');
  await app.waitFor(async () => (await stack.firestore.getDocument(`users/${uid}/tesmors/${TESMOR}`))?.name === 'Renamed sync',
    10000, 'the renamed tesmor');

  // The transcript, with its speaker.
  await click(app, button('Transcript'));
  const rows = await app.waitFor(async () => {
    const list = await app.execute(`return [...document.querySelectorAll('[data-transcript-row]')].map((r) => r.innerText)`);
    return list.length ? list : null;
  }, 10000, 'the transcript rows');
  assert.equal(rows.length, 2);
  assert.match(rows[0], /00:01\s+Ada\s+Welcome to the weekly sync\./);
  assert.match(rows[1], /01:05\s+Thanks, all\./);

  // The user's own notes.
  await click(app, button('Notes'));
  await find(app, '[data-tab-panel="notes"] .ProseMirror');
  await app.waitFor(async () => (await text('[data-tab-panel="notes"] .ProseMirror'))?.includes('My own note'), 10000, 'the own notes');
  await click(app, '[data-tab-panel="notes"] .ProseMirror');
  await keys(' and more');
  const userNotes = `users/${uid}/tesmors/${TESMOR}/data/userNotes`;
  await app.waitFor(async () => (await stack.firestore.getDocument(userNotes))?.noteMD?.includes('and more'), 10000, 'the saved own notes');

  // Thumbs down on the generated notes writes a feedback document.
  await click(app, button('Tesmors'));
  await click(app, 'button[aria-label="Thumbs down"]');
  const textarea = await find(app, 'textarea#feedback');
  assert.equal(await app.execute('return arguments[0].value', [{ [ELEMENT]: textarea }]),
    'I had issues with a tesmor: Weekly sync');
  await click(app, button('Submit'));
  const [feedbackId] = await app.waitFor(async () => {
    const ids = await stack.firestore.listDocumentIds('feedback');
    return ids.length ? ids : null;
  }, 10000, 'the feedback document');
  const feedback = await stack.firestore.getDocument(`feedback/${feedbackId}`);
  assert.equal(feedback.feedbackText, 'I had issues with a tesmor: Weekly sync');
  assert.equal(feedback.tesmorsId, TESMOR);
  assert.equal(feedback.userId, uid);
  await waitForPage(app, '/tesmor/detail', 'Thanks for your feedback!', 'the thanks');

  // The rename went out once, a second after the last key: the name is stable now.
  await sleep(1500);
  assert.equal((await stack.firestore.getDocument(`users/${uid}/tesmors/${TESMOR}`)).name, 'Renamed sync');
});

// Colour pixels of the glyph when drawn as the strip draws it: an emoji font draws a coloured
// thumb, a missing one an empty box in the text colour.
const colourPixels = (selector) =>
  app.execute(`const button = document.querySelector(arguments[0]);
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 64;
    const context = canvas.getContext('2d');
    context.font = '48px ' + getComputedStyle(button).fontFamily;
    context.textBaseline = 'top';
    context.fillStyle = '#000';
    context.fillText(button.textContent.trim(), 4, 4);
    const data = context.getImageData(0, 0, 64, 64).data;
    let count = 0;
    for (let i = 0; i < data.length; i += 4) {
      const [r, g, b, a] = data.slice(i, i + 4);
      if (a > 128 && Math.max(r, g, b) - Math.min(r, g, b) > 64) count += 1;
    }
    return count;`, [selector]);

test('the rating strip draws its thumbs as colour emoji', async () => {
  const uid = await signedIn();
  await writeTesmor(uid, { id: 'detail-e2e-thumbs', audio: false });
  await openDetail('detail-e2e-thumbs');
  for (const label of ['Thumbs up', 'Thumbs down']) {
    const pixels = await colourPixels(`button[aria-label="${label}"]`);
    assert.ok(pixels > 100, `${label} drawn with ${pixels} colour pixels`);
  }
});

test('edits typed just before Back are all stored: the title and both editors', async () => {
  const uid = await signedIn();
  const id = 'detail-e2e-leave';
  const base = `users/${uid}/tesmors/${id}`;
  await writeTesmor(uid, { id, audio: false });
  // Back walks the stored history: home, then this page.
  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
  await waitForSignedInPage(app, '/tabs/home');
  await openDetail(id);

  // The store is slow to take writes: they are under way, not yet stored, when Back is pressed.
  const release = stack.holdFirestoreWrites();
  let releaseTimer;
  const started = Date.now();
  await click(app, button('Notes'));
  await app.waitFor(async () => (await text('[data-tab-panel="notes"] .ProseMirror'))?.includes('My own note'), 10000, 'the own notes');
  await click(app, '[data-tab-panel="notes"] .ProseMirror');
  await keys(' typed in notes');
  await click(app, button('Tesmors'));
  await click(app, '[data-tab-panel="tesmors"] .ProseMirror');
  await keys(' typed in tesmors');
  await type(app, TITLE, ' typed in title');
  await click(app, 'button[aria-label="Back"]');
  console.log(`Back ${Date.now() - started} ms after the first edit`);
  releaseTimer = setTimeout(release, 1000);
  try {
    await waitForSignedInPage(app, '/tabs/home', 'the home page after Back');
  } finally {
    clearTimeout(releaseTimer);
    release();
  }

  const stored = async () => {
    const [tesmor, notes, userNotes] = await Promise.all(
      [base, `${base}/data/noteData`, `${base}/data/userNotes`].map((path) => stack.firestore.getDocument(path)),
    );
    return { name: tesmor?.name, noteText: notes?.noteText, noteMD: userNotes?.noteMD };
  };
  let last;
  try {
    await app.waitFor(async () => {
      last = await stored();
      return last.name === 'Weekly sync typed in title' && last.noteText?.includes('typed in tesmors') && last.noteMD?.includes('typed in notes');
    }, 10000, 'every edit in the store');
  } catch (error) {
    throw new Error(`${error.message}: ${JSON.stringify(last)}`);
  }

  await openDetail(id, 'typed in tesmors');
  assert.equal(await app.execute(`return document.querySelector('${TITLE}').value`), 'Weekly sync typed in title');
  await click(app, button('Notes'));
  await app.waitFor(async () => (await text('[data-tab-panel="notes"] .ProseMirror'))?.includes('typed in notes'), 10000, 'the notes edit');
});

test('a detail page opened while the document store refuses reads shows the meeting once it answers', async () => {
  const uid = await signedIn();
  const id = 'detail-e2e-refused';
  await writeTesmor(uid, { id, audio: false });
  const before = stack.faults.refusedStoreReads();
  stack.faults.refuseStoreReads(Infinity);
  try {
    await app.wd('POST', '/url', { url: `appshell://localhost/tesmor/detail?id=${id}` });
    // The page's first reads are refused; then either it tries again (refused once more) or it
    // has given up.
    await app.waitFor(async () => {
      if (stack.faults.refusedStoreReads() >= before + 2) return true;
      const shown = await bodyText(app).catch(() => '');
      return stack.faults.refusedStoreReads() > before && shown.includes('Meeting data not found');
    }, 30000, 'refused reads');
    assert.equal((await bodyText(app)).includes('Meeting data not found'), false, 'a refused read shown as a missing meeting');
  } finally {
    stack.faults.refuseStoreReads(0);
  }
  await waitForPage(app, '/tesmor/detail', 'Plans agreed', 'the meeting once the store answers');
});

test('a detail page whose reads stay refused longer than a few tries waits for them, then shows the meeting', async () => {
  const uid = await signedIn();
  const id = 'detail-e2e-long-refusal';
  await writeTesmor(uid, { id, audio: false });
  stack.faults.refuseStoreReads(Infinity);
  const until = Date.now() + 25000;
  try {
    await app.wd('POST', '/url', { url: `appshell://localhost/tesmor/detail?id=${id}` });
    // Every answer the page gives meanwhile is a wait: neither a failure nor a missing meeting.
    while (Date.now() < until) {
      const shown = await bodyText(app).catch(() => '');
      for (const failure of ['Meeting data not found', 'Failed to load meeting data']) {
        assert.equal(shown.includes(failure), false, `shown while reads were refused: ${JSON.stringify(shown.slice(0, 300))}`);
      }
      await sleep(1000);
    }
    assert.ok((await bodyText(app)).includes('Waiting for the connection'), 'the waiting state');
  } finally {
    stack.faults.refuseStoreReads(0);
  }
  await waitForPage(app, '/tesmor/detail', 'Plans agreed', 'the meeting once the store answers');
});


test("the detail page's wait for the store offers the title bar's Back, which leaves it", async () => {
  const uid = await signedIn();
  const id = 'detail-e2e-wait-back';
  await writeTesmor(uid, { id, audio: false });
  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
  await waitForSignedInPage(app, '/tabs/home');
  stack.faults.refuseStoreReads(Infinity);
  try {
    await app.wd('POST', '/url', { url: `appshell://localhost/tesmor/detail?id=${id}` });
    await waitForPage(app, '/tesmor/detail', 'Waiting for the connection', 'the wait for the store', 30000);
    await click(app, 'button[aria-label="Back"]');
    await waitForSignedInPage(app, '/tabs/home', 'the home page after Back');
  } finally {
    stack.faults.refuseStoreReads(0);
  }
});

test('a meeting id the store can never read shows its error, not a wait', async () => {
  await signedIn();
  // A slash would name another document; the store refuses reserved ids.
  for (const id of ['a/b', '__reserved__']) {
    await app.wd('POST', '/url', { url: `appshell://localhost/tesmor/detail?id=${encodeURIComponent(id)}` });
    await waitForPage(app, '/tesmor/detail', 'This meeting ID is not valid.', `the error for ${id}`, 20000);
    const shown = await bodyText(app);
    assert.equal(shown.includes('Waiting for the connection'), false, `a wait for ${id}`);
    await find(app, 'button[aria-label="Back"]');
  }
});
