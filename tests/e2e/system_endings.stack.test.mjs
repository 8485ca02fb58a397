// The app ended by the system mid-meeting (a shutdown's SIGTERM, Ctrl-C's SIGINT, a closed
// terminal's SIGHUP, the updater's relaunch, a lost display connection) ends as the title bar's close ends it: both tracks
// are completed as a stop completes them, nothing records any more, and the next start takes the
// meeting through processing. In the real app on the test sound server and the local stack,
// signed in, while known tones play into the speakers and the microphone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import { startApp } from './lib/app.mjs';
import { dataDir, forgetStoredMeetings, playMeetingTones, tempDir, wavs, waitForDetailPage } from './lib/meeting.mjs';
import { startAppOnStack } from './lib/stack_app.mjs';
import { signInWithGoogle, sleep, waitForSignedInPage } from './lib/ui.mjs';
import { soundServerPid } from './lib/sound.mjs';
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
async function restart(env = {}) {
  await app?.quit();
  app = null;
  app = await startApp({ home, env });
}

/** A meeting recorded on the recording page for a few seconds, once the page keeps its record. */
async function startMeeting(env) {
  await restart(env);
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

test('a start of the app while it ends a meeting is not lost: it runs once the ending app is gone', { skip }, async () => {
  await restart();
  await forgetStoredMeetings(app);
  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
  await waitForSignedInPage(app, '/tabs/home', 'the home page');
  const server = soundServerPid();
  assert.ok(server, 'the test sound server is found');
  const pid = app.hostPid();
  let second;
  let out = '';
  try {
    // The starts wait on a sound server that stands still, so the end waits for them (5 s).
    const seen = app.output().length;
    process.kill(server, 'SIGSTOP');
    await app.wd('POST', '/url', { url: 'appshell://localhost/create-new-tesmor/recording' });
    await app.waitFor(() => {
      const o = app.output().slice(seen);
      return o.includes('[MIC AUDIO] Starting recording to file') && o.includes('[SYS AUDIO] Starting system audio recording to file');
    }, 20000, 'both starts sent');
    process.kill(pid, 'SIGTERM');
    // Its windows are gone: the app now ends the meeting.
    await app.waitFor(async () => {
      try {
        return (await app.wd('GET', '/window/handles')).length === 0;
      } catch {
        return true;
      }
    }, 20000, 'the windows of the ending app gone');
    assert.ok(!ended(pid), 'the app still ends the meeting');

    second = spawn(process.env.TESMORS_EXE, [], { env: app.env, stdio: ['ignore', 'pipe', 'pipe'] });
    second.stdout.on('data', (d) => { out += d; });
    second.stderr.on('data', (d) => { out += d; });
    await app.waitFor(() => ended(pid), 20000, 'the ending app to end');
  } finally {
    process.kill(server, 'SIGCONT');
  }
  try {
    await app.waitFor(() => out.includes('Application starting up'), 30000, 'the second start to start up');
    await sleep(1000);
    assert.equal(second.exitCode, null, `the second start ended: ${out.slice(-500)}`);
  } finally {
    second?.kill('SIGKILL');
  }
});
