// The other endings of the app mid-meeting: the updater's relaunch, a lost display connection and
// the desktop session's log-out (on a stand-in of the session manager). Each ends the meeting as
// the title bar's close does: both tracks complete, and the meeting processed after it. While a
// meeting records, the session is asked to hold a log-out. In the real app on the test sound
// server and the local stack, signed in, while known tones play.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { privateBus } from './lib/app.mjs';
import { assertTracksComplete, ended, endingsRig, skip } from './lib/endings.mjs';
import { tempDir, waitForDetailPage } from './lib/meeting.mjs';
import { button, click } from './lib/ui.mjs';

const rig = endingsRig();

test('the relaunch during a meeting ends the recordings first; the meeting is processed after it', { skip }, async () => {
  const { mic, sys, tesmorId } = await rig.startMeeting();
  const pid = rig.app.hostPid();
  const starts = () => rig.app.output().split('Application starting up').length - 1;
  const before = starts();
  rig.app.execute('window.__APPSHELL__.process.relaunch(); return true').catch(() => {});
  await rig.app.waitFor(() => starts() > before, 30000, 'the relaunched app to start up');
  assert.equal(rig.app.hostPid(), pid, 'the same process, relaunched');
  // The relaunched app may already be processing the meeting.
  await assertTracksComplete([mic, sys], { merging: true });

  // The relaunched app (or, once it is gone, the next start) takes the meeting through processing.
  await rig.restart();
  await rig.completedTesmor(tesmorId, 180000);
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
    ({ mic, sys, tesmorId } = await rig.startMeeting({ DISPLAY: x.display }));
    pid = rig.app.hostPid();
    assert.ok(pid, 'the host process');
  } finally {
    x.stop();
  }
  await rig.app.waitFor(() => ended(pid), 30000, 'the host process to end after its display went away');
  await assertTracksComplete([mic, sys]);

  await rig.restart();
  await waitForDetailPage(rig.app, tesmorId);
  const tesmor = await rig.completedTesmor(tesmorId);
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
    const { tesmorId } = await rig.startMeeting({}, { bus: session.bus });
    const held = session.calls().filter((c) => c.call === 'Inhibit' && c.flags & LOGOUT);
    assert.equal(held.length, 1, JSON.stringify(session.calls()));
    assert.equal(held[0].app_id, 'orbena.korvel.tesmors.mac');
    assert.match(held[0].reason, /is being recorded/);
    assert.ok(!session.calls().some((c) => c.call === 'Uninhibit'), 'released while it records');

    await click(rig.app, button('Finish'));
    await rig.app.waitFor(() => session.calls().some((c) => c.call === 'Uninhibit' && c.cookie === held[0].cookie), 20000, 'the hold released');
    await waitForDetailPage(rig.app, tesmorId);
  } finally {
    await rig.app?.quit();
    rig.app = null;
    session.stop();
  }
});

test('a log-out that goes ahead during a meeting ends the app with both tracks complete; the next start processes the meeting', { skip: skipSession }, async () => {
  const session = await sessionManager();
  let tesmorId;
  try {
    let mic, sys;
    ({ mic, sys, tesmorId } = await rig.startMeeting({}, { bus: session.bus }));
    assert.ok(session.calls().some((c) => c.call === 'RegisterClient' && c.app_id === 'orbena.korvel.tesmors.mac'), 'registered with the session');
    const pid = rig.app.hostPid();
    session.logOut();
    await rig.app.waitFor(() => ended(pid), 30000, 'the host process to end with the session');
    assert.ok(session.calls().some((c) => c.call === 'EndSessionResponse' && c.ok), 'the end of the session answered');
    await assertTracksComplete([mic, sys]);
  } finally {
    await rig.app?.quit();
    rig.app = null;
    session.stop();
  }
  await rig.restart();
  await waitForDetailPage(rig.app, tesmorId);
  const tesmor = await rig.completedTesmor(tesmorId);
  assert.ok(tesmor.durationInSeconds >= 3, `duration ${tesmor.durationInSeconds}`);
});
