// Closing the main window through its title bar ends the app, whatever else it holds: a hidden
// mini window, a meeting being recorded, one whose starts have not yet answered. In the real app on the test sound server and the local
// stack, signed in, while known tones play into the speakers and the microphone; the app is
// started again on the same home to see what became of the meeting.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import { startApp } from './lib/app.mjs';
import { dataDir, playMeetingTones, tempDir, wavs, waitForDetailPage } from './lib/meeting.mjs';
import { startAppOnStack } from './lib/stack_app.mjs';
import { ELEMENT, clickInPage, find, handles, inWindow, signInWithGoogle, sleep, visibility, waitForSignedInPage } from './lib/ui.mjs';
import { soundServerPid } from './lib/sound.mjs';
import { readWav } from './lib/wav.mjs';

const haveServer = !!process.env.PULSE_SERVER;
const skip = !haveServer && 'PULSE_SERVER is not set';
const CLOSE = '//button[@aria-label="Close window"]';

let stack;
let app;
let home;
let uid;
const players = [];

before(async () => {
  if (!haveServer) return;
  // One home for the whole file: the app is started again on it after each close.
  home = tempDir('tesmors-close-');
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

/** The app started again on the same home, signed in as before, once its first page has stayed. */
async function restart() {
  await app?.quit();
  app = null;
  app = await startApp({ home });
}

/** Clicks the main window's close control as a user does; answers once the host process has ended. */
async function closeMainWindow() {
  const pid = app.hostPid();
  assert.ok(pid, 'the host process');
  // Clicked once the script has answered: the window may be gone before an answer could leave it
  // (then the end of the process below says whether the click did its work).
  const control = await find(app, CLOSE);
  const clicked = await app
    .execute('const control = arguments[0]; setTimeout(() => control.click(), 250);', [{ [ELEMENT]: control }])
    .then(() => 'clicked', (error) => `the click answered ${error.message}`);
  // The page first gives its waiting writes up to 3 s; then the host ends.
  try {
    await app.waitFor(() => ended(pid), 30000, 'the host process to end after the main window closed');
  } catch (error) {
    const left = await app.wd('GET', '/window/handles').catch(() => []);
    throw new Error(`${error.message}; ${clicked}, ${left.length} window(s) left`);
  }
}


test('with a hidden mini window and no meeting, closing the main window ends the app', { skip }, async () => {
  await waitForSignedInPage(app, '/tabs/home', 'the home page');
  assert.deepEqual(await app.invoke('create_mini_window', {}), { ok: true, value: null });
  await app.waitFor(async () => (await visibility(app)) === 'hidden', 10000, 'main hidden');
  assert.deepEqual(await app.invoke('open_main_from_mini', {}), { ok: true, value: null });
  await app.waitFor(async () => (await visibility(app)) === 'visible', 10000, 'main shown');
  const { mini, count } = await handles(app);
  assert.equal(count, 2);
  assert.equal(await inWindow(app, mini, () => visibility(app)), 'hidden');

  await closeMainWindow();
});

test('closing the main window during a meeting, after Collapse and Open, ends the app and keeps the meeting for the next start', { skip }, async () => {
  await restart();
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
  // The page keeps the meeting's record once both recordings run.
  await app.waitFor(async () => {
    const record = JSON.parse((await app.execute('return localStorage.getItem("recordingData")')) || 'null');
    return record?.inProgress === true && record.micFilePath === mic && record.sysFilePath === sys;
  }, 60000, 'the stored record of the meeting');

  // Collapse, then Open: the mini window stays, hidden.
  await clickInPage(app, '//button[@aria-label="Collapse"]');
  await app.waitFor(async () => (await visibility(app)) === 'hidden', 10000, 'main hidden');
  const { main, mini } = await app.waitFor(async () => { const h = await handles(app); return h.count === 2 ? h : null; }, 10000, 'the mini window');
  await app.wd('POST', '/window', { handle: mini });
  await app.pageReady();
  await clickInPage(app, '//button[contains(., "Open in Tesmors")]');
  await app.waitFor(async () => (await visibility(app)) === 'hidden', 10000, 'mini hidden');
  await app.wd('POST', '/window', { handle: main });
  await app.waitFor(async () => (await visibility(app)) === 'visible', 10000, 'main shown');
  await sleep(3000);

  await closeMainWindow();

  // Both tracks were completed as a stop completes them, and nothing records any more.
  const sizes = () => [mic, sys].map((f) => statSync(f).size);
  const closed = sizes();
  for (const file of [mic, sys]) {
    const w = readWav(file);
    assert.equal(w.dataSize, w.length - 44, `${file} is complete`);
    assert.equal(w.riffSize, w.length - 8, `${file} is complete`);
    assert.ok(w.samples.length > w.rate, `${file} holds ${w.samples.length} frames`);
  }
  await sleep(2000);
  assert.deepEqual(sizes(), closed, 'the tracks grew after the app ended');

  // The next start takes the meeting through processing to its detail page.
  await restart();
  await waitForDetailPage(app, tesmorId);
  const tesmor = await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`);
  assert.equal(tesmor.status, 'completed');
  assert.ok(tesmor.durationInSeconds >= 3, `duration ${tesmor.durationInSeconds}`);
  assert.equal(await app.execute('return localStorage.getItem("recordingData")'), null);
});

/** The web processes of the host `pid`: the pages of its windows. */
function webProcesses(pid) {
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number).filter((child) => {
    try {
      const stat = readFileSync(`/proc/${child}/stat`, 'utf8');
      const [, comm, rest] = stat.match(/^\d+ \((.*)\) (.*)$/s);
      return comm.startsWith('WebKitWebProces') && Number(rest.split(' ')[1]) === pid;
    } catch {
      return false;
    }
  });
}

const haveWindowManager = ['openbox', 'wmctrl'].every((tool) => spawnSync('which', [tool]).status === 0);

test('closed by the desktop before the starts have answered the page, the meeting is kept: the next start processes it', { skip: skip || (!haveWindowManager && 'no window manager') }, async () => {
  await restart();
  await waitForSignedInPage(app, '/tabs/home', 'the home page');
  const before = new Set(await tesmorIds());
  const micBefore = new Set(wavs(home, 'mic-recording-'));
  const sysBefore = new Set(wavs(home, 'sys-recording-'));
  // A window manager, whose close asks a window to close as Alt+F4 does.
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  const server = soundServerPid();
  assert.ok(server, 'the test sound server is found');
  const host = app.hostPid();
  let pages = [];
  try {
    // The starts wait on a sound server that stands still; once the page has sent them, it is
    // held still itself, so their answers never reach it, and the server goes on.
    const seen = app.output().length;
    process.kill(server, 'SIGSTOP');
    try {
      await app.wd('POST', '/url', { url: 'appshell://localhost/create-new-tesmor/recording' });
      await app.waitFor(() => {
        const out = app.output().slice(seen);
        return out.includes('[MIC AUDIO] Starting recording to file') && out.includes('[SYS AUDIO] Starting system audio recording to file');
      }, 20000, 'both starts sent');
      await sleep(200);
      pages = webProcesses(host);
      assert.ok(pages.length > 0, 'the web process of the main window');
      for (const page of pages) process.kill(page, 'SIGSTOP');
    } finally {
      process.kill(server, 'SIGCONT');
    }
    const [mic, sys] = await app.waitFor(() => {
      const m = wavs(home, 'mic-recording-').filter((n) => !micBefore.has(n));
      const s = wavs(home, 'sys-recording-').filter((n) => !sysBefore.has(n));
      return m.length === 1 && s.length === 1 ? [path.join(dataDir(home), m[0]), path.join(dataDir(home), s[0])] : null;
    }, 20000, 'both WAV files');
    await sleep(3000);

    const windows = spawnSync('wmctrl', ['-l', '-p'], { encoding: 'utf8' }).stdout.split('\n')
      .map((line) => line.trim().split(/\s+/)).filter((f) => Number(f[2]) === host);
    assert.ok(windows.length === 1, `the main window alone: ${JSON.stringify(windows)}`);
    assert.equal(spawnSync('wmctrl', ['-i', '-c', windows[0][0]]).status, 0);
    await app.waitFor(() => ended(host), 30000, 'the host process to end after the main window closed');

    // Both tracks complete, and nothing records any more.
    for (const file of [mic, sys]) {
      const w = readWav(file);
      assert.equal(w.dataSize, w.length - 44, `${file} is complete`);
      assert.ok(w.samples.length > w.rate, `${file} holds ${w.samples.length} frames`);
    }
  } finally {
    for (const page of pages) { try { process.kill(page, 'SIGCONT'); } catch {} }
    wm.kill('SIGTERM');
  }

  // The next start takes the meeting through processing to its detail page.
  await restart();
  const [tesmorId] = await app.waitFor(async () => {
    const ids = (await tesmorIds()).filter((id) => !before.has(id));
    return ids.length ? ids : null;
  }, 60000, 'the tesmor document');
  await waitForDetailPage(app, tesmorId);
  const tesmor = await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`);
  assert.equal(tesmor.status, 'completed');
  assert.equal(await app.execute('return localStorage.getItem("recordingData")'), null);
  assert.deepEqual(wavs(home, 'mic-recording-').filter((n) => !micBefore.has(n)), [], 'the track went into the merged recording');
});
