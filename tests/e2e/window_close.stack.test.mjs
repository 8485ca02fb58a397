// Closing the main window, through its title bar or as the desktop closes it, ends the app,
// whatever else it holds: a hidden mini window, a meeting being recorded, one whose starts have not
// yet answered its page. The desktop closing the
// mini window brings the main window back instead, the meeting still recorded. In the real app on
// the test sound server and the local stack, signed in, with a window manager in the test's X
// server, while known tones play into the speakers and the microphone; the app is started again
// on the same home to see what became of the meeting.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { startApp } from './lib/app.mjs';
import { closeMeetingHome, dataDir, openMeetingHome, recordingStarted, waitForDetailPage, wavs } from './lib/meeting.mjs';
import { ELEMENT, button, click, clickInPage, find, handles, inWindow, sleep, visibility, waitForPage, waitForSignedInPage } from './lib/ui.mjs';
import { soundServerPid } from './lib/sound.mjs';
import { readWav } from './lib/wav.mjs';

const haveServer = !!process.env.PULSE_SERVER;
const haveWm = spawnSync('which', ['openbox']).status === 0 && spawnSync('which', ['wmctrl']).status === 0;
const skip = !haveServer && 'PULSE_SERVER is not set';
const skipWm = skip || (!haveWm && 'no window manager (openbox, wmctrl)');
const CLOSE = '//button[@aria-label="Close window"]';

let stack;
let app;
let home;
let uid;
let wm;
let rig;

before(async () => {
  if (!haveServer) return;
  // Its close asks a window to close, as Alt+F4 and a taskbar's Close do.
  if (haveWm) {
    wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
    await sleep(500);
  }
  // One home for the whole file: the app is started again on it after each close.
  ({ stack, app, home, uid } = rig = await openMeetingHome('tesmors-close-'));
});
after(async () => {
  await closeMeetingHome({ ...rig, app });
  wm?.kill('SIGTERM');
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

/** The X window ids of the host's windows the window manager shows, by title. */
function managedWindows(pid) {
  const r = spawnSync('wmctrl', ['-l', '-p'], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const out = [];
  for (const line of r.stdout.split('\n')) {
    const m = /^(0x[0-9a-f]+)\s+-?\d+\s+(\d+)\s+\S+\s+(.*)$/.exec(line);
    if (m && Number(m[2]) === pid) out.push({ id: m[1], title: m[3] });
  }
  return out;
}

const MINI_TITLE = 'Meeting in Progress';

/** Asks the window manager to close the host's window ("main" or "miniWindow"), as Alt+F4 does. */
async function closeByWindowManager(label) {
  const pid = app.hostPid();
  assert.ok(pid, 'the host process');
  const mine = (w) => (label === 'miniWindow') === (w.title === MINI_TITLE);
  const { id } = await app.waitFor(() => managedWindows(pid).find(mine), 10000, `the window ${label} managed`);
  const r = spawnSync('wmctrl', ['-i', '-c', id], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
}

const closers = {
  'its title bar': async () => {
    // Clicked once the script has answered: the window may be gone before an answer could
    // leave it (then the end of the process says whether the click did its work).
    const control = await find(app, CLOSE);
    return app
      .execute('const control = arguments[0]; setTimeout(() => control.click(), 250);', [{ [ELEMENT]: control }])
      .then(() => 'clicked', (error) => `the click answered ${error.message}`);
  },
  'the window manager': async () => {
    await closeByWindowManager('main');
    return 'closed by the window manager';
  },
};

/** Closes the main window (by its title bar unless told); answers once the host process has ended. */
async function closeMainWindow(by = 'its title bar') {
  const pid = app.hostPid();
  assert.ok(pid, 'the host process');
  const clicked = await closers[by]();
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

/** A meeting recorded on the recording page, once the page keeps its record; answers its files and tesmor. */
async function startMeeting() {
  await restart();
  await waitForSignedInPage(app, '/tabs/home', 'the home page');
  return recordingStarted(app, home, tesmorIds);
}

/** The tesmor once completed: its detail page may show before the server's last write reaches the store. */
const completedTesmor = (tesmorId) => app.waitFor(async () => {
  const doc = await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`);
  return doc?.status === 'completed' ? doc : null;
}, 30000, 'the tesmor completed');

for (const by of Object.keys(closers)) {
  test(`closing the main window by ${by} during a meeting, after Collapse and Open, ends the app and keeps the meeting for the next start`, { skip: by === 'its title bar' ? skip : skipWm }, async () => {
    const { mic, sys, tesmorId } = await startMeeting();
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

    await closeMainWindow(by);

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
    const tesmor = await completedTesmor(tesmorId);
    assert.equal(tesmor.status, 'completed');
    assert.ok(tesmor.durationInSeconds >= 3, `duration ${tesmor.durationInSeconds}`);
    assert.equal(await app.execute('return localStorage.getItem(arguments[0])', [`meetingRecord:${tesmorId}`]), null);
  });
}

test('the window manager closing the mini window during a meeting shows the main window, still recording; Finish completes the meeting', { skip: skipWm }, async () => {
  const { mic, sys, tesmorId } = await startMeeting();
  await clickInPage(app, '//button[@aria-label="Collapse"]');
  await app.waitFor(async () => (await visibility(app)) === 'hidden', 10000, 'main hidden');
  const { main, mini } = await app.waitFor(async () => { const h = await handles(app); return h.count === 2 ? h : null; }, 10000, 'the mini window');
  await inWindow(app, mini, () => app.waitFor(async () => (await visibility(app)) === 'visible', 10000, 'mini shown'));

  await closeByWindowManager('miniWindow');

  // The main window is back on the recording page; the mini window is kept, hidden.
  try {
    await app.waitFor(async () => (await visibility(app)) === 'visible', 10000, 'main shown');
  } catch (error) {
    const left = await app.wd('GET', '/window/handles').catch(() => []);
    throw new Error(`${error.message}; ${left.length} window(s) left`);
  }
  assert.equal(await app.wd('GET', '/window'), main);
  assert.equal((await handles(app)).count, 2);
  assert.equal(await inWindow(app, mini, () => visibility(app)), 'hidden');
  assert.equal(await app.execute('return location.pathname'), '/create-new-tesmor/recording');

  // Still recorded: both tracks grow and the timer runs.
  const sizes = () => [mic, sys].map((f) => statSync(f).size);
  const first = sizes();
  await app.waitFor(() => sizes().every((size, i) => size > first[i]), 10000, 'both tracks growing');
  const timer = await app.invoke('get_timer_state', {});
  assert.equal(timer.value?.is_recording, true, JSON.stringify(timer));

  // Finish, once the meeting is long enough for the length asked of it below, takes it through
  // processing to its detail page.
  await app.waitFor(async () => (await app.invoke('get_timer_state', {})).value?.elapsed_seconds >= 5, 20000, 'five seconds recorded');
  await click(app, button('Finish'));
  await waitForDetailPage(app, tesmorId);
  const tesmor = await completedTesmor(tesmorId);
  assert.equal(tesmor.status, 'completed');
  assert.ok(tesmor.durationInSeconds >= 3, `duration ${tesmor.durationInSeconds}`);
});

test('the window manager closing the main window keeps an edit that still waits for a pause in typing', { skip: skipWm }, async () => {
  await restart();
  await waitForSignedInPage(app, '/tabs/home', 'the home page');
  const id = 'close-edit-1';
  const base = `users/${uid}/tesmors/${id}`;
  await stack.firestore.setDocument(base, {
    id, name: 'Weekly sync', dateCreated: new Date(), durationInSeconds: 6, tesmorType: 'audioRecording', status: 'completed',
  });
  await stack.firestore.setDocument(`${base}/data/transcriptData`, {
    title: 'Weekly sync', transcriptObj: [{ start: 1000, end: 4000, speakerLabel: 'Ada', text: 'Welcome.' }], durationSeconds: 6,
  });
  await stack.firestore.setDocument(`${base}/data/noteData`, { noteText: '# Summary\n\n- Plans agreed' });
  await stack.firestore.setDocument(`${base}/data/userNotes`, { noteMD: 'My own note' });
  await app.wd('POST', '/url', { url: `appshell://localhost/tesmor/detail?id=${id}` });
  await app.pageReady();
  await waitForPage(app, '/tesmor/detail', 'Plans agreed', 'the detail page');
  await click(app, button('Notes'));
  const editor = '[data-tab-panel="notes"] .ProseMirror';
  const shown = () => app.execute('return document.querySelector(arguments[0])?.textContent ?? ""', [editor]);
  await app.waitFor(async () => (await shown()).includes('My own note'), 10000, 'the own notes');
  await click(app, editor);
  await app.wd('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [...' closed at once'].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]) }],
  });
  await app.waitFor(async () => (await shown()).includes('closed at once'), 5000, 'the typed text');
  // Closed well within the pause the editor waits for before it writes.
  await closeMainWindow('the window manager');

  // Kept on this machine first: the next start sends it when the app ended before the store had it.
  const kept = async () => (await stack.firestore.getDocument(`${base}/data/userNotes`))?.noteMD?.includes('closed at once');
  if (!(await kept())) await restart();
  await app.waitFor(kept, 30000, 'the edit in the store');
});

test('a page that takes the desktop\'s close and never closes its window is closed after a while', { skip: skipWm }, async () => {
  await restart();
  await waitForSignedInPage(app, '/tabs/home', 'the home page');
  // The title bar takes the request; its close never reaches the host.
  await app.execute(`const invoke = window.__APPSHELL__.core.invoke;
    window.__APPSHELL__.core.invoke = (cmd, args) => cmd === 'plugin:window|close' ? new Promise(() => {}) : invoke(cmd, args);`);
  const asked = Date.now();
  await closeMainWindow('the window manager');
  assert.ok(Date.now() - asked >= 9000, `closed after ${Date.now() - asked} ms, before the page's time was up`);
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

test('closed by the desktop before the starts have answered the page, the meeting is kept: the next start processes it', { skip: skipWm }, async () => {
  await restart();
  await waitForSignedInPage(app, '/tabs/home', 'the home page');
  const before = new Set(await tesmorIds());
  const micBefore = new Set(wavs(home, 'mic-recording-'));
  const sysBefore = new Set(wavs(home, 'sys-recording-'));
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

    // The page cannot answer the close: the host closes the window at its limit.
    await closeByWindowManager('main');
    await app.waitFor(() => ended(host), 30000, 'the host process to end after the main window closed');

    // Both tracks complete, and nothing records any more.
    for (const file of [mic, sys]) {
      const w = readWav(file);
      assert.equal(w.dataSize, w.length - 44, `${file} is complete`);
      assert.ok(w.samples.length > w.rate, `${file} holds ${w.samples.length} frames`);
    }
  } finally {
    for (const page of pages) { try { process.kill(page, 'SIGCONT'); } catch {} }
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
  assert.equal(await app.execute('return localStorage.getItem(arguments[0])', [`meetingRecord:${tesmorId}`]), null);
  assert.deepEqual(wavs(home, 'mic-recording-').filter((n) => !micBefore.has(n)), [], 'the track went into the merged recording');
});
