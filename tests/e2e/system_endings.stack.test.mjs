// The app ended by the system mid-meeting (a shutdown's SIGTERM, Ctrl-C's SIGINT, a closed
// terminal's SIGHUP, the updater's relaunch, a lost display connection) ends as the title bar's close ends it: both tracks
// are completed as a stop completes them, nothing records any more, and the next start takes the
// meeting through processing. In the real app on the test sound server and the local stack,
// signed in, while known tones play into the speakers and the microphone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import { privateBus, startApp } from './lib/app.mjs';
import { dataDir, forgetStoredMeetings, playMeetingTones, tempDir, wavs, waitForDetailPage } from './lib/meeting.mjs';
import { startAppOnStack } from './lib/stack_app.mjs';
import { button, click, signInWithGoogle, sleep, waitForSignedInPage } from './lib/ui.mjs';
import { readWav } from './lib/wav.mjs';

const skip = !process.env.PULSE_SERVER && 'PULSE_SERVER is not set';

let stack;
let app;
let home;
let uid;
const players = [];

before(async () => {
  if (skip) return;
  // One home for the whole file: the app is started again on it after each ending.
  home = tempDir('tesmors-endings-');
  ({ stack, app } = await startAppOnStack({ home }));
  uid = await signInWithGoogle(app, stack);
  players.push(...(await playMeetingTones(home)));
});
after(async () => {
  for (const p of players) p.kill('SIGTERM');
  await app?.quit();
  await stack?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

const tesmorIds = () => stack.firestore.listDocumentIds(`users/${uid}/tesmors`);

// Gone, or ended and not yet reaped by the driver that started it.
function ended(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\)\s*/, '')[0] === 'Z';
  } catch {
    return true;
  }
}

/** The app started again on the same home, signed in as before (`env`: variables of its own). */
async function restart(env = {}, options = {}) {
  await app?.quit();
  app = null;
  app = await startApp({ home, env, ...options });
}

/** A meeting recorded on the recording page for a few seconds, once the page keeps its record. */
async function startMeeting(env, options) {
  await restart(env, options);
  // A meeting an earlier failure left is not this test's.
  await forgetStoredMeetings(app);
  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
  await waitForSignedInPage(app, '/tabs/home', 'the home page');
  const before = new Set(await tesmorIds());
  const micBefore = new Set(wavs(home, 'mic-recording-'));
  const sysBefore = new Set(wavs(home, 'sys-recording-'));
  await app.wd('POST', '/url', { url: 'appshell://localhost/create-new-tesmor/recording' });
  await app.pageReady();
  const [mic, sys] = await app.waitFor(() => {
    const m = wavs(home, 'mic-recording-').filter((n) => !micBefore.has(n));
    const s = wavs(home, 'sys-recording-').filter((n) => !sysBefore.has(n));
    return m.length === 1 && s.length === 1 ? [path.join(dataDir(home), m[0]), path.join(dataDir(home), s[0])] : null;
  }, 60000, 'both WAV files');
  const [tesmorId] = await app.waitFor(async () => {
    const ids = (await tesmorIds()).filter((id) => !before.has(id));
    return ids.length ? ids : null;
  }, 60000, 'the tesmor document');
  await app.waitFor(async () => {
    const record = JSON.parse((await app.execute('return localStorage.getItem(arguments[0])', [`meetingRecord:${tesmorId}`])) || 'null');
    return record?.inProgress === true && record.micFilePath === mic && record.sysFilePath === sys && record.recordingDuration !== '00:00';
  }, 60000, 'the stored record of the running meeting');
  // Long enough for the length the processing asks of a meeting.
  await sleep(4000);
  return { mic, sys, tesmorId };
}

/** Both tracks hold their real sizes in their headers, hold audio, and no longer grow. */
async function assertTracksComplete(files) {
  const sizes = () => files.map((f) => statSync(f).size);
  const closed = sizes();
  for (const file of files) {
    const w = readWav(file);
    assert.equal(w.dataSize, w.length - 44, `${path.basename(file)}: the data size in its header`);
    assert.equal(w.riffSize, w.length - 8, `${path.basename(file)}: the RIFF size in its header`);
    assert.ok(w.samples.length > w.rate, `${path.basename(file)} holds ${w.samples.length} frames`);
  }
  await sleep(2000);
  assert.deepEqual(sizes(), closed, 'the tracks grew after the recording ended');
}

/** The tesmor once completed on the server. */
const completedTesmor = (tesmorId, timeoutMs = 30000) => app.waitFor(async () => {
  const doc = await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`);
  return doc?.status === 'completed' ? doc : null;
}, timeoutMs, 'the tesmor completed');

for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  test(`${signal} during a meeting ends the app with both tracks complete; the next start processes the meeting`, { skip }, async () => {
    const { mic, sys, tesmorId } = await startMeeting();
    const pid = app.hostPid();
    assert.ok(pid, 'the host process');

    process.kill(pid, signal);
    // The page first gives its waiting writes their time, as for the title bar's close.
    await app.waitFor(() => ended(pid), 30000, `the host process to end after ${signal}`);
    await assertTracksComplete([mic, sys]);

    await restart();
    await waitForDetailPage(app, tesmorId);
    const tesmor = await completedTesmor(tesmorId);
    assert.ok(tesmor.durationInSeconds >= 3, `duration ${tesmor.durationInSeconds}`);
    assert.equal(await app.execute('return localStorage.getItem(arguments[0])', [`meetingRecord:${tesmorId}`]), null);
  });
}

test('the relaunch during a meeting ends the recordings first; the meeting is processed after it', { skip }, async () => {
  const { mic, sys, tesmorId } = await startMeeting();
  const pid = app.hostPid();
  const starts = () => app.output().split('Application starting up').length - 1;
  const before = starts();
  app.execute('window.__APPSHELL__.process.relaunch(); return true').catch(() => {});
  await app.waitFor(() => starts() > before, 30000, 'the relaunched app to start up');
  assert.equal(app.hostPid(), pid, 'the same process, relaunched');
  await assertTracksComplete([mic, sys]);

  // The relaunched app (or, once it is gone, the next start) takes the meeting through processing.
  await restart();
  await completedTesmor(tesmorId, 180000);
});

/** An X server of its own, for an app whose display goes away; answers {display, stop}. */
async function ownXServer() {
  const server = spawn('Xvfb', ['-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-displayfd', '3'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    server.once('exit', () => reject(new Error('Xvfb ended')));
  });
  return { display, stop: () => server.kill('SIGKILL') };
}

test('the display connection lost during a meeting ends the app with both tracks complete; the next start processes the meeting', { skip }, async () => {
  const x = await ownXServer();
  let mic, sys, tesmorId, pid;
  try {
    ({ mic, sys, tesmorId } = await startMeeting({ DISPLAY: x.display }));
    pid = app.hostPid();
    assert.ok(pid, 'the host process');
  } finally {
    x.stop();
  }
  await app.waitFor(() => ended(pid), 30000, 'the host process to end after its display went away');
  await assertTracksComplete([mic, sys]);

  await restart();
  await waitForDetailPage(app, tesmorId);
  const tesmor = await completedTesmor(tesmorId);
  assert.ok(tesmor.durationInSeconds >= 3, `duration ${tesmor.durationInSeconds}`);
});

/** The desktop's session manager (a stand-in) on a bus of its own, for the app started on it. */
async function sessionManager() {
  const bus = await privateBus();
  const calls = path.join(tempDir('tesmors-session-'), 'calls.jsonl');
  const manager = spawn(process.env.TESMORS_SESSION_MANAGER, [calls], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await new Promise((resolve, reject) => {
    manager.stdout.on('data', (d) => { if (String(d).includes('ready')) resolve(); });
    manager.once('exit', () => reject(new Error('the session manager ended')));
  });
  return {
    bus,
    calls: () => (existsSync(calls) ? readFileSync(calls, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []),
    logOut: () => manager.kill('SIGUSR1'),
    stop: () => { manager.kill('SIGTERM'); bus.stop(); },
  };
}

const LOGOUT = 1;
const skipSession = skip || (!process.env.TESMORS_SESSION_MANAGER && 'TESMORS_SESSION_MANAGER is not set');

test('while a meeting records the session is asked to hold a log-out; Finish releases it', { skip: skipSession }, async () => {
  const session = await sessionManager();
  try {
    const { tesmorId } = await startMeeting({}, { bus: session.bus });
    const held = session.calls().filter((c) => c.call === 'Inhibit' && c.flags & LOGOUT);
    assert.equal(held.length, 1, JSON.stringify(session.calls()));
    assert.equal(held[0].app_id, 'orbena.korvel.tesmors.mac');
    assert.match(held[0].reason, /is being recorded/);
    assert.ok(!session.calls().some((c) => c.call === 'Uninhibit'), 'released while it records');

    await click(app, button('Finish'));
    await app.waitFor(() => session.calls().some((c) => c.call === 'Uninhibit' && c.cookie === held[0].cookie), 20000, 'the hold released');
    await waitForDetailPage(app, tesmorId);
  } finally {
    await app?.quit();
    app = null;
    session.stop();
  }
});

test('a log-out that goes ahead during a meeting ends the app with both tracks complete; the next start processes the meeting', { skip: skipSession }, async () => {
  const session = await sessionManager();
  let tesmorId;
  try {
    let mic, sys;
    ({ mic, sys, tesmorId } = await startMeeting({}, { bus: session.bus }));
    assert.ok(session.calls().some((c) => c.call === 'RegisterClient' && c.app_id === 'orbena.korvel.tesmors.mac'), 'registered with the session');
    const pid = app.hostPid();
    session.logOut();
    await app.waitFor(() => ended(pid), 30000, 'the host process to end with the session');
    assert.ok(session.calls().some((c) => c.call === 'EndSessionResponse' && c.ok), 'the end of the session answered');
    await assertTracksComplete([mic, sys]);
  } finally {
    await app?.quit();
    app = null;
    session.stop();
  }
  await restart();
  await waitForDetailPage(app, tesmorId);
  const tesmor = await completedTesmor(tesmorId);
  assert.ok(tesmor.durationInSeconds >= 3, `duration ${tesmor.durationInSeconds}`);
});
