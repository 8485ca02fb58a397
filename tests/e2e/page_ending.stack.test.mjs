// A window's page process that ends under the app (the system's out-of-memory killer, a crash of
// the engine) is loaded again. When it was the mini window's during a meeting, with the main
// window hidden, the main window comes back as the mini window's Open brings it, the meeting still
// recorded: each time, not once. In the real app on the test sound server and the local stack,
// signed in, with a window manager in the test's X server, while known tones play.
// WebDriver ends its session when a page it drives ends, so what follows the first ending is
// seen from outside: the windows the window manager shows, the page processes, the tracks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { closeMeetingHome, dataDir, openMeetingHome, openRecordingPage, wavs } from './lib/meeting.mjs';
import { clickInPage, handles, inWindow, pathname, sleep, visibility, waitForSignedInPage } from './lib/ui.mjs';

const haveServer = !!process.env.PULSE_SERVER;
const haveWm = spawnSync('which', ['openbox']).status === 0 && spawnSync('which', ['wmctrl']).status === 0;
const skip = (!haveServer && 'PULSE_SERVER is not set') || (!haveWm && 'no window manager (openbox, wmctrl)');

let stack;
let app;
let home;
let wm;
// The main window's page process, the only one before the mini window is made.
let mainPage;
let rig;

before(async () => {
  if (skip) return;
  wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  await sleep(500);
  ({ stack, app, home } = rig = await openMeetingHome('tesmors-page-ending-'));
  const pages = webProcesses(app.hostPid());
  assert.equal(pages.length, 1, `page processes ${pages}`);
  mainPage = pages[0];
});
after(async () => {
  await closeMeetingHome(rig);
  wm?.kill('SIGTERM');
});

/** The page processes of the host `pid`, one for each window's page. */
function webProcesses(pid) {
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number).filter((child) => {
    try {
      const [, comm, rest] = readFileSync(`/proc/${child}/stat`, 'utf8').match(/^\d+ \((.*)\) (.*)$/s);
      return comm.startsWith('WebKitWebProces') && Number(rest.split(' ')[1]) === pid && rest[0] !== 'Z';
    } catch {
      return false;
    }
  });
}

/** The page process of the host that is not among `known`, once there is exactly one. */
const newWebProcess = (known, what) =>
  app.waitFor(() => {
    const fresh = webProcesses(app.hostPid()).filter((p) => !known.includes(p));
    return fresh.length === 1 ? fresh[0] : null;
  }, 20000, what);

/** The host's windows that the window manager shows (a hidden window is not managed): 'main', 'mini'. */
function shown() {
  const r = spawnSync('wmctrl', ['-l', '-p'], { encoding: 'utf8', env: app.env });
  assert.equal(r.status, 0, r.stderr);
  const pid = app.hostPid();
  const out = [];
  for (const line of r.stdout.split('\n')) {
    const m = /^(0x[0-9a-f]+)\s+-?\d+\s+(\d+)\s+\S+\s+(.*)$/.exec(line);
    if (m && Number(m[2]) === pid) out.push(m[3] === 'Meeting in Progress' ? 'mini' : 'main');
  }
  return out.sort().join(',');
}

const waitShown = (wanted, what) =>
  app.waitFor(() => shown() === wanted, 10000, `${what}: ${wanted} on screen`).catch((error) => {
    throw new Error(`${error.message}; on screen: "${shown()}"`);
  });

/** Ends a page process as the out-of-memory killer does. */
function kill(pid) {
  process.kill(pid, 'SIGKILL');
}

test('the mini window\'s page ending during a meeting, the main window hidden, shows the main window still recording, each time; a page that ends is loaded again', { skip }, async () => {
  await waitForSignedInPage(app, '/tabs/home', 'the home page');
  const micBefore = new Set(wavs(home, 'mic-recording-'));
  const sysBefore = new Set(wavs(home, 'sys-recording-'));
  await openRecordingPage(app);
  const tracks = await app.waitFor(() => {
    const m = wavs(home, 'mic-recording-').filter((n) => !micBefore.has(n));
    const s = wavs(home, 'sys-recording-').filter((n) => !sysBefore.has(n));
    return m.length === 1 && s.length === 1 ? [path.join(dataDir(home), m[0]), path.join(dataDir(home), s[0])] : null;
  }, 60000, 'both WAV files');
  const sizes = () => tracks.map((f) => statSync(f).size);
  const stillRecorded = async (what) => {
    const first = sizes();
    await app.waitFor(() => sizes().every((size, i) => size > first[i]), 10000, `both tracks growing (${what})`);
  };

  // Collapse: the mini window alone is on screen.
  await clickInPage(app, '//button[@aria-label="Collapse"]');
  await app.waitFor(async () => (await visibility(app)) === 'hidden', 10000, 'main hidden');
  const { mini } = await app.waitFor(async () => { const h = await handles(app); return h.count === 2 ? h : null; }, 10000, 'the mini window');
  await inWindow(app, mini, () => app.waitFor(async () => (await pathname(app).catch(() => '')) === '/mini-window', 30000, "the mini window's page"));
  await waitShown('mini', 'collapsed');
  // The second time, the recording page collapses itself a while after it is shown again (a
  // person's click; WebDriver is gone by then).
  await app.execute(`let armed = true;
    document.addEventListener('visibilitychange', () => {
      if (!armed || document.visibilityState !== 'visible') return;
      armed = false;
      setTimeout(() => document.querySelector('button[aria-label="Collapse"]').click(), 2000);
    });`);
  const firstMini = await newWebProcess([mainPage], "the mini window's page process");

  kill(firstMini);
  await waitShown('main', "the mini window's page ended");
  await stillRecorded('after the first ending');

  // Its page was loaded again, in a process of its own; collapsed again, it is the one on screen.
  const secondMini = await newWebProcess([mainPage, firstMini], "the mini window's page loaded again");
  await waitShown('mini', 'collapsed again');
  await sleep(1000);
  assert.ok(webProcesses(app.hostPid()).includes(secondMini), "the mini window's page ended by itself");

  kill(secondMini);
  await waitShown('main', "the mini window's page ended again");
  await stillRecorded('after the second ending');
  const thirdMini = await newWebProcess([mainPage, firstMini, secondMini], "the mini window's page loaded again");

  // The main window's own page ending: it is loaded again, the window stays on screen.
  kill(mainPage);
  await newWebProcess([mainPage, firstMini, secondMini, thirdMini], "the main window's page loaded again");
  await sleep(2000);
  assert.equal(shown(), 'main');
  assert.equal(webProcesses(app.hostPid()).length, 2, `page processes ${webProcesses(app.hostPid())}`);
});
