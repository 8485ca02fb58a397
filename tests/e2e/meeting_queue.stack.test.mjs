// Meetings kept on this machine until they are processed, in the real app on the test sound
// server and the local stack, while known tones play into the speakers and the microphone:
// several meetings recorded while the network takes nothing, the processing page left by Back,
// the app killed and started again, and each meeting processed by itself once the network is
// back; and a meeting of one user that waits for that user while another one signs in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { EXE, startApp } from './lib/app.mjs';
import { PROCESSING_PATH, closeMeetingHome, forgetStoredMeetings, loadedAddress, onPath, openMeetingHome, openRecordingPage, storedAudio, waitForDetailPage, wavs } from './lib/meeting.mjs';
import { KEYS, LOGIN_PAGE, bodyText, button, click, signedInUid, signInWithGoogle, signOut, sleep, type, waitForPage, waitForSignedInPage } from './lib/ui.mjs';

const haveServer = !!process.env.PULSE_SERVER;
const skip = !haveServer && 'PULSE_SERVER is not set';
// What the processing page says while a step waits for the network (its own text begins so).
const WAITING = 'Waiting for the network';
// What the home list says of a meeting that waits on this machine.
const KEPT = 'Kept on this computer';
const TITLE_INPUT = '//input[@placeholder="Untitled Meeting"]';

let stack;
let app;
let home;
let rig;

before(async () => {
  if (!haveServer) return;
  // One home for the whole file: the app is started again on it after it was killed.
  ({ stack, app, home } = rig = await openMeetingHome('tesmors-queue-', { signIn: false }));
});
after(() => closeMeetingHome({ ...rig, app }));

const tesmorIds = (uid) => stack.firestore.listDocumentIds(`users/${uid}/tesmors`);
const text = () => bodyText(app).catch(() => '');
const count = (haystack, needle) => haystack.split(needle).length - 1;

/** Records a meeting titled `title` until both tracks have grown for `ms`. */
async function recordMeeting(title, ms = 3000) {
  const micBefore = new Set(wavs(home, 'mic-recording-'));
  const sysBefore = new Set(wavs(home, 'sys-recording-'));
  await openRecordingPage(app);
  const dateTitle = `${new Date().toLocaleDateString('en-US', { month: 'long', day: 'numeric' })} Meeting`;
  await app.waitFor(async () => (await app.execute(`return document.querySelector('input[placeholder="Untitled Meeting"]')?.value`)) === dateTitle, 60000, 'the date title');
  await app.waitFor(() => wavs(home, 'mic-recording-').some((n) => !micBefore.has(n)) && wavs(home, 'sys-recording-').some((n) => !sysBefore.has(n)), 30000, `both WAV files of ${title}`);
  await type(app, TITLE_INPUT, `${KEYS.END}${KEYS.BACKSPACE.repeat(dateTitle.length)}${title}`);
  await sleep(ms);
}

/** Kills the host as a crash would, and starts the app again on the same home. */
async function killAndRestart() {
  const pid = app.hostPid();
  assert.ok(pid, 'the host process');
  process.kill(pid, 'SIGKILL');
  await app.waitFor(() => !existsSync(`/proc/${pid}`), 10000, 'the host to end');
  await app.quit();
  app = null;
  app = await startApp({ home });
  stack.browser.register(app.env, { appExe: EXE });
}

async function backFromProcessing() {
  await click(app, '//button[@aria-label="Back"]');
  await waitForSignedInPage(app, '/tabs/home', 'the home page after Back');
}

test('two meetings recorded offline with Back between them, the app killed and started again offline: once the network is back, both are processed with their audio, each listed once', { skip }, async () => {
  await stack.reset();
  const uid = await signInWithGoogle(app, stack);
  const known = new Set(await tesmorIds(uid));
  // Offline as with the Wi-Fi off: every connection to the stack refused.
  const releases = [stack.cutNetwork('refused')];
  const release = () => releases.splice(0).forEach((r) => r());
  try {
    await recordMeeting('Standup Alpha');
    await click(app, button('Finish'));
    await app.waitFor(() => onPath(app, PROCESSING_PATH), 30000, 'the processing page of the first meeting');
    await app.waitFor(async () => (await text()).includes(WAITING), 60000, 'the first meeting waiting for the network');
    await backFromProcessing();
    // The home list holds the meeting left waiting, as kept on this machine.
    await app.waitFor(async () => {
      const shown = await text();
      return shown.includes('Standup Alpha') && shown.includes(KEPT);
    }, 20000, 'the first meeting listed as waiting');

    // A new recording starts whatever waits.
    await recordMeeting('Standup Beta');
    await click(app, button('Finish'));
    await app.waitFor(() => onPath(app, PROCESSING_PATH), 30000, 'the processing page of the second meeting');
    await app.waitFor(async () => (await text()).includes(WAITING), 60000, 'the second meeting waiting for the network');

    await killAndRestart();
    // A restart may show a kept meeting's processing page first, also once home has shown (its
    // check for a cut meeting asks the store, which takes its time offline); Back leaves it kept.
    await app.waitFor(async () => (await onPath(app, '/tabs/home')) || (await onPath(app, PROCESSING_PATH)), 120000, 'a page after the restart');
    if (await onPath(app, PROCESSING_PATH)) await backFromProcessing();
    else await waitForSignedInPage(app, '/tabs/home', 'the home page after the restart', 120000);
    await app.waitFor(async () => {
      if (await onPath(app, PROCESSING_PATH)) await backFromProcessing();
      const shown = await text();
      return shown.includes('Standup Alpha') && shown.includes('Standup Beta');
    }, 30000, 'both meetings listed as waiting after the restart').catch(async (error) => {
      throw new Error(`${error.message}: ${await loadedAddress(app).catch(() => '?')} showed ${JSON.stringify((await text()).slice(0, 600))}`);
    });
  } finally {
    release();
  }

  // Processed by themselves, with nobody on their pages.
  let ids = [];
  await app.waitFor(async () => {
    ids = (await tesmorIds(uid)).filter((id) => !known.has(id));
    if (ids.length !== 2) return false;
    const docs = await Promise.all(ids.map((id) => stack.firestore.getDocument(`users/${uid}/tesmors/${id}`)));
    return docs.every((d) => d?.status === 'completed');
  }, 240000, 'both meetings completed').catch(async (error) => {
    const docs = await Promise.all(ids.map((id) => stack.firestore.getDocument(`users/${uid}/tesmors/${id}`)));
    throw new Error(`${error.message}: ${JSON.stringify(docs.map((d) => [d?.name, d?.status]))}`);
  });
  const docs = await Promise.all(ids.map((id) => stack.firestore.getDocument(`users/${uid}/tesmors/${id}`)));
  assert.deepEqual(docs.map((d) => d.name).sort(), ['Standup Alpha', 'Standup Beta']);
  for (const id of ids) assert.ok((await storedAudio(stack, uid, id)).length > 1000, `the audio of ${id}`);
  // One task each: nothing ran twice.
  const starts = stack.server.requestsTo('/api/start-tesmors-task-desktop').length;
  assert.equal(starts, 2, `${starts} task starts`);

  // Each listed once, and none as waiting any more.
  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
  await app.waitFor(async () => {
    const shown = await text();
    return count(shown, 'Standup Alpha') === 1 && count(shown, 'Standup Beta') === 1 && !shown.includes(KEPT);
  }, 30000, 'each meeting listed once').catch(async (error) => {
    throw new Error(`${error.message}: ${JSON.stringify((await text()).slice(0, 600))}`);
  });
});

test("a meeting of one user killed mid-recording is not processed into the account of the next user who signs in, and is processed once its owner signs in again", { skip }, async () => {
  await stack.reset();
  // Nothing the case before kept (it failed, say) waits for this user.
  await forgetStoredMeetings(app);
  // The first user, with Google.
  if (!(await onPath(app, '/tabs/home'))) await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
  if (!(await app.execute('return location.pathname').catch(() => '')).startsWith('/auth/login')) {
    await signOut(app).catch(() => {});
  }
  const owner = await signInWithGoogle(app, stack);
  await recordMeeting('Owner only review', 4000);
  const [tesmorId] = await app.waitFor(async () => {
    const ids = await tesmorIds(owner);
    return ids.length ? ids : null;
  }, 30000, 'the tesmor document');
  // The saved sign-in goes with the crash (as when it lapsed): the next start asks for a sign-in.
  await app.execute(`for (const key of Object.keys(localStorage)) if (key.startsWith('firebase:authUser:')) localStorage.removeItem(key);`);
  await killAndRestart();
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Apple', 'the login page after the restart');

  // Another user, with Apple.
  await click(app, button('Sign in with Apple'));
  await waitForSignedInPage(app, '/tabs/home', 'the home page of the second user');
  const other = await signedInUid(app);
  assert.ok(other && other !== owner, `a second user: ${other}`);
  await sleep(10000);
  assert.ok(await onPath(app, '/tabs/home'), `the window left home for ${await loadedAddress(app)}`);
  assert.ok(!(await text()).includes('Owner only review'), 'the other user sees the meeting');
  assert.deepEqual(await tesmorIds(other), []);
  assert.deepEqual((await stack.storage.objects()).filter((o) => o.path.startsWith(`${other}/`)), []);
  assert.equal(stack.server.requestsTo('/api/start-tesmors-task-desktop').length, 0);
  assert.equal((await stack.firestore.getDocument(`users/${owner}/tesmors/${tesmorId}`)).status, 'recording');

  // Its owner again.
  await signOut(app);
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page after sign-out');
  await click(app, button('Sign in with Google'));
  await waitForDetailPage(app, tesmorId);
  const tesmor = await stack.firestore.getDocument(`users/${owner}/tesmors/${tesmorId}`);
  assert.equal(tesmor.status, 'completed');
  assert.equal(tesmor.name, 'Owner only review');
  assert.ok((await storedAudio(stack, owner, tesmorId)).length > 1000);
  // Processed once: one task, in its owner's name.
  const starts = stack.server.requestsTo('/api/start-tesmors-task-desktop');
  assert.equal(starts.length, 1, `${starts.length} task starts`);
});
