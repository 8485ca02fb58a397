// The morning after, in the real app on the test sound server and the local stack: the user
// signed in yesterday, so the saved sign-in's ID token has expired (they last an hour), and
// today the network is gone, refused at once (Wi-Fi off) or letting packets vanish (a captive
// portal). The start shows home from the saved sign-in at once, a meeting recorded offline
// waits for the network in plain sight on the processing page (the expired token cannot be
// refreshed, which is the network's fault, not the meeting's), and once the network is back
// the meeting is processed by itself and its detail page opens. A server that answers 503
// while it restarts is waited for in the same way.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PROCESSING_PATH, closeMeetingHome, openMeetingHome, openRecordingPage, storedMeeting, waitForDetailPage, wavs } from './lib/meeting.mjs';
import { startApp } from './lib/app.mjs';
import { assertQuick, homeWithKeptReview, msUntilShown, storeKeptReview } from './lib/shown.mjs';
import { GUARD_TEXTS, bodyText, button, click, pathname, sleep } from './lib/ui.mjs';

const haveServer = !!process.env.PULSE_SERVER;
const skip = !haveServer && 'PULSE_SERVER is not set';

// The processing page's own texts (ui/shared/processing/processing.ts).
const WAITING_TEXT = 'Waiting for the network.';
const RETRY = 'Retry';
// How long the processing page is watched offline: past the sign-in library's 30 s limit on a
// hanging request, so a wait that ends in an error shows it.
const WATCHED_OFFLINE_MS = 40000;
// Once the network is back: a connection that lost its packets gets through at its next
// retransmission, and the server's task takes a few polls.
const DONE_AFTER_RESTORE_MS = 120000;

let stack;
let app;
let home;
let uid;
let rig;

before(async () => {
  if (!haveServer) return;
  ({ stack, app, home, uid } = rig = await openMeetingHome('tesmors-morning-'));
  await storeKeptReview(app, stack, uid);
});
after(() => closeMeetingHome({ ...rig, app }));

const homeWithKeptList = (text) => homeWithKeptReview(app, text);

/** Yesterday's sign-in: the saved ID token expired an hour ago. Answers the expiry written. */
const ageSavedToken = () => app.execute(`
  const key = Object.keys(localStorage).find((k) => k.startsWith('firebase:authUser:'));
  if (!key) return null;
  const user = JSON.parse(localStorage.getItem(key));
  user.stsTokenManager.expirationTime = Date.now() - 3600 * 1000;
  localStorage.setItem(key, JSON.stringify(user));
  return user.stsTokenManager.expirationTime;`);

/** The processing page as it stands: its text, or '' during a page load. */
async function processingText() {
  try {
    return (await pathname(app)) === PROCESSING_PATH ? await bodyText(app) : '';
  } catch {
    return '';
  }
}

for (const mode of ['refused', 'hanging']) {
  test(`with yesterday's sign-in and the network ${mode}, home shows at once, a meeting waits for the network and completes by itself once it is back`, { skip }, async () => {
    let tesmorId;
    // Cut first: the sign-in library sees the aged token, and offline it cannot write a fresh one back.
    stack.cutNetwork(mode);
    try {
      assert.ok(await ageSavedToken(), 'a saved sign-in to age');
      await app.quit();
      app = await startApp({ home, noWait: true });
      stack.browser.register(app.env, { appExe: process.env.TESMORS_EXE });
      assertQuick(await msUntilShown(app, homeWithKeptList, 'home after a start'), 'home after a start');
      const saved = await app.execute(`
        const key = Object.keys(localStorage).find((k) => k.startsWith('firebase:authUser:'));
        return key ? JSON.parse(localStorage.getItem(key)).stsTokenManager.expirationTime : null;`);
      assert.ok(saved !== null && saved < Date.now(), `the saved token is still the expired one (${saved})`);

      const before = wavs(home, 'mic-recording-').length;
      await openRecordingPage(app);
      await app.waitFor(() => wavs(home, 'mic-recording-').length > before, 30000, 'the recording under way');
      await sleep(4000);
      await click(app, button('Finish'));
      // Finish loads the processing page in full: it shows from the saved sign-in as home does.
      const processingShown = async (text) => (await pathname(app)) === PROCESSING_PATH
        && text.includes('Processing Audio') && !GUARD_TEXTS.some((t) => text.includes(t));
      assertQuick(await msUntilShown(app, processingShown, 'the processing page'), 'the processing page');
      const record = await storedMeeting(app);
      assert.ok(record?.tesmorId, `stored: ${JSON.stringify(record)}`);
      tesmorId = record.tesmorId;

      // The page says it waits for the network, and never turns the wait into an error, a
      // Retry or the sign-in guard's check.
      let sawWait = false;
      const until = Date.now() + WATCHED_OFFLINE_MS;
      while (Date.now() < until) {
        const text = await processingText();
        assert.ok(!text.includes('auth/network-request-failed') && !text.split('\n').includes(RETRY)
          && !GUARD_TEXTS.some((t) => text.includes(t)),
          `the processing page does not wait offline: ${JSON.stringify(text.slice(0, 400))}`);
        if (text.includes(WAITING_TEXT)) sawWait = true;
        await sleep(500);
      }
      const text = await processingText();
      assert.ok(sawWait && text.includes(WAITING_TEXT), `the processing page shows no wait: ${JSON.stringify(text.slice(0, 400))}`);
    } finally {
      stack.restoreNetwork();
    }

    await waitForDetailPage(app, tesmorId, DONE_AFTER_RESTORE_MS);
    const tesmor = await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`);
    assert.equal(tesmor.status, 'completed');
    assert.equal(stack.server.startedTasks(tesmorId).length, 1, 'one task for the meeting');
  });
}

test('a server that answers 503 while it restarts is waited for, at the start and while the task runs, and the meeting completes by itself', { skip }, async () => {
  const START = '/api/start-tesmors-task-desktop';
  let startsDown = true;
  let statusDown = true;
  const notUp = { status: 503, statusText: 'Service Unavailable', body: 'Service Unavailable' };
  stack.server.route(`POST ${START}`, () => (startsDown ? notUp : undefined));
  stack.server.route('GET /api/get-tesmors-desktop-task-status/*', () => (statusDown ? notUp : undefined));
  const refusedStarts = () => stack.server.requestsTo(START).length;
  const startsBefore = refusedStarts();
  try {
    const before = wavs(home, 'mic-recording-').length;
    await openRecordingPage(app);
    await app.waitFor(() => wavs(home, 'mic-recording-').length > before, 30000, 'the recording under way');
    await sleep(3000);
    await click(app, button('Finish'));
    await app.waitFor(async () => (await processingText()).includes('Processing Audio'), 30000, 'the processing page');
    const { tesmorId } = await storedMeeting(app);
    assert.ok(tesmorId);

    /** Watches the page for `ms`: it must wait, never show an error or a Retry. */
    const watchWaiting = async (ms, what) => {
      let sawWait = false;
      const until = Date.now() + ms;
      while (Date.now() < until) {
        const text = await processingText();
        assert.ok(!text.split('\n').includes(RETRY), `${what}: the page shows an error: ${JSON.stringify(text.slice(0, 400))}`);
        if (text.includes(WAITING_TEXT)) sawWait = true;
        await sleep(500);
      }
      assert.ok(sawWait, `${what}: the page showed no wait`);
    };
    await app.waitFor(() => refusedStarts() >= startsBefore + 2, 60000, 'two starts answered 503');
    await watchWaiting(8000, 'the start answered 503');

    startsDown = false;
    await app.waitFor(() => stack.server.startedTasks(tesmorId).length === 1, 30000, 'the task started once the server is up');
    // Past the failed answers in a row after which a poll stops waiting for an answer.
    await watchWaiting(15000, 'the status answered 503');
    statusDown = false;

    await waitForDetailPage(app, tesmorId, DONE_AFTER_RESTORE_MS);
    assert.equal((await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`)).status, 'completed');
    assert.equal(stack.server.startedTasks(tesmorId).length, 1, 'one task for the meeting');
  } finally {
    stack.server.route(`POST ${START}`, () => undefined);
    stack.server.route('GET /api/get-tesmors-desktop-task-status/*', () => undefined);
  }
});
