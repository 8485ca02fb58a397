// The four recording commands in the real app on the test sound server: both tracks are
// started together through the bridge, record their own tones, and are completed by the stops.
import { spawnSync } from 'node:child_process';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp } from './lib/app.mjs';
import { play, soundServerPid } from './lib/sound.mjs';
import { sleep } from './lib/ui.mjs';
import { readWav, toneShare, writeTone } from './lib/wav.mjs';

const haveServer = !!process.env.PULSE_SERVER;
let app;

before(async () => { if (haveServer) app = await startApp(); });
after(async () => { await app?.quit(); });

// Both recordings started together through the bridge, as the page starts them.
const startBoth = (mic, sys) => app.executeAsync(
  `const done = arguments[arguments.length - 1];
   const inv = (c, a) => window.__APPSHELL__.core.invoke(c, a).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
   Promise.all([inv('start_recording', { path: arguments[0] }), inv('start_system_recording', { path: arguments[1] })]).then(done);`,
  [mic, sys]);

test('both recordings started together through the bridge record the microphone and the system sound', { skip: !haveServer && 'PULSE_SERVER is not set' }, async () => {
  const tmp = mkdtempSync(path.join(process.env.TESMORS_TEST_TMP || os.tmpdir(), 'rec-'));
  const players = [];
  try {
    // Both tones sound before the recordings start and outlast them: on a loaded machine the first
    // start takes seconds.
    // The system track records the default sink's monitor: the sink the tone plays into must be
    // the default, whatever an earlier test on this sound server left.
    const defaultBefore = spawnSync('pactl', ['get-default-sink'], { encoding: 'utf8' }).stdout.trim();
    assert.equal(spawnSync('pactl', ['set-default-sink', 'speakers']).status, 0);
    players.push(await play('micfeed', writeTone(tmp, 440, 1, 60)));
    players.push(await play('speakers', writeTone(tmp, 1000, 2, 60)));
    const dataDir = path.join(app.home, '.local/share', 'orbena.korvel.tesmors.mac');
    const stamp = '2025-01-31T14-05-09-123Z';
    const mic = path.join(dataDir, `mic-recording-${stamp}.wav`);
    const sys = path.join(dataDir, `sys-recording-${stamp}.wav`);
    const started = await startBoth(mic, sys);
    assert.deepEqual(started, [{ ok: true, v: null }, { ok: true, v: null }]);
    await sleep(1500);
    const stopped = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const inv = (c) => window.__APPSHELL__.core.invoke(c, {});
       Promise.all([inv('stop_recording'), inv('stop_system_recording')]).then(done, (e) => done(String(e)));`);
    assert.deepEqual(stopped, [null, null]);

    assert.ok(existsSync(mic) && existsSync(sys));
    const m = readWav(mic);
    const s = readWav(sys);
    for (const w of [m, s]) {
      assert.equal(w.tag, 1);
      assert.equal(w.bits, 16);
      assert.equal(w.dataSize, w.length - 44, 'sizes are filled in: the file is complete');
      assert.equal(w.riffSize, w.length - 8);
      assert.ok(w.samples.length > 48000 / 4, `only ${w.samples.length} samples`);
    }
    assert.equal(m.channels, 1);  // the test server's microphone: mono 48000 Hz
    assert.equal(m.rate, 48000);
    assert.equal(s.channels, 1);
    assert.equal(s.rate, 48000);
    // What a track held, for a failure: its length, its loud part and the tone's share.
    const held = (w, freq) => {
      const loud = w.samples.filter((v) => Math.abs(v) > 0.01).length;
      return `${w.samples.length} samples, ${loud} loud, share ${toneShare(w.samples, 48000, freq).toFixed(3)}`;
    };
    assert.ok(toneShare(m.samples, 48000, 440) > 0.8, `microphone tone: ${held(m, 440)}`);
    assert.ok(toneShare(s.samples, 48000, 1000) > 0.8, `system tone: ${held(s, 1000)} (default sink before the test: ${defaultBefore})`);
    assert.ok(toneShare(m.samples, 48000, 1000) < 0.05, 'no system sound in the microphone track');
    assert.ok(toneShare(s.samples, 48000, 440) < 0.05, 'no microphone in the system track');
  } finally {
    for (const p of players) p.kill('SIGTERM');
  }
});

test('a start into a folder that cannot be created answers the recorder sentence', { skip: !haveServer && 'PULSE_SERVER is not set' }, async () => {
  const r = await app.invoke('start_recording', { path: '/proc/no-such-folder/x/mic.wav' });
  assert.deepEqual(r, { ok: false, error: 'Failed to create output directory' });
  assert.deepEqual(await app.invoke('stop_recording', {}), { ok: true, value: null });
  assert.deepEqual(await app.invoke('stop_system_recording', {}), { ok: true, value: null });
});

test('stops answer at once after a failed second start, and both files are complete', { skip: !haveServer && 'PULSE_SERVER is not set' }, async () => {
  const dataDir = path.join(app.home, '.local/share', 'orbena.korvel.tesmors.mac');
  const bad = ['/proc/no-such-folder/x/a.wav', '/proc/a.wav'];
  const sentence = ['Failed to create output directory', 'Failed to create WAV writer'];
  for (let round = 0; round < 6; round++) {
    const mic = path.join(dataDir, `mic-recording-round-${round}.wav`);
    const sys = path.join(dataDir, `sys-recording-round-${round}.wav`);
    // As the page does it: both starts together, both stops together; the bound only shows a hang.
    const r = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const [mic, sys, bad] = arguments;
       const inv = (c, a) => window.__APPSHELL__.core.invoke(c, a).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
       (async () => {
         const started = await Promise.all([inv('start_recording', { path: mic }), inv('start_system_recording', { path: sys })]);
         await new Promise((r) => setTimeout(r, 300));
         const failed = await Promise.all([inv('start_recording', { path: bad }), inv('start_system_recording', { path: bad })]);
         const t0 = Date.now();
         const timed = (c) => inv(c, {}).then((a) => ({ ...a, ms: Date.now() - t0 }));
         const stopped = await Promise.all([timed('stop_recording'), timed('stop_system_recording')]);
         done({ started, failed, stopped });
       })();`,
      [mic, sys, bad[round % 2]]);
    assert.deepEqual(r.started, [{ ok: true, v: null }, { ok: true, v: null }], `round ${round}`);
    assert.deepEqual(r.failed, [{ ok: false, e: sentence[round % 2] }, { ok: false, e: sentence[round % 2] }], `round ${round}`);
    for (const s of r.stopped) {
      assert.equal(s.ok, true, `round ${round}`);
      assert.ok(s.ms < 5000, `round ${round}: a stop took ${s.ms} ms`);
    }
    for (const file of [mic, sys]) {
      const w = readWav(file);
      assert.equal(w.dataSize, w.length - 44, `round ${round}: ${file} is complete`);
    }
  }
});

test('with the sound server stalled, stops sent while starts wait for it answer soon, and both files are complete', { skip: !haveServer && 'PULSE_SERVER is not set' }, async () => {
  const dataDir = path.join(app.home, '.local/share', 'orbena.korvel.tesmors.mac');
  const mic = path.join(dataDir, 'mic-recording-stalled.wav');
  const sys = path.join(dataDir, 'sys-recording-stalled.wav');
  const pid = soundServerPid();
  assert.ok(pid, 'the test sound server is found');
  const started = await startBoth(mic, sys);
  assert.deepEqual(started, [{ ok: true, v: null }, { ok: true, v: null }]);
  await sleep(800);
  // A server that stands still (hung, or starved of the CPU); it goes on whatever happens here.
  process.kill(pid, 'SIGSTOP');
  let r;
  try {
    // As the page does when it is left during its starts: the stops do not wait for the starts.
    r = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const [mic, sys] = arguments;
       const inv = (c, a) => window.__APPSHELL__.core.invoke(c, a).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
       (async () => {
         const restarted = Promise.all([inv('start_recording', { path: mic }), inv('start_system_recording', { path: sys })]);
         await new Promise((r) => setTimeout(r, 200));
         const t0 = Date.now();
         const timed = (c) => inv(c, {}).then((a) => ({ ...a, ms: Date.now() - t0 }));
         const stopped = await Promise.all([timed('stop_recording'), timed('stop_system_recording')]);
         done({ stopped, restarted: await restarted });
       })();`,
      [path.join(dataDir, 'mic-recording-stalled-2.wav'), path.join(dataDir, 'sys-recording-stalled-2.wav')]);
  } finally {
    process.kill(pid, 'SIGCONT');
  }
  // The bound only shows a hang: libpulse itself waits half a minute for an answer.
  for (const s of r.stopped) {
    assert.equal(s.ok, true);
    assert.ok(s.ms < 5000, `a stop took ${s.ms} ms`);
  }
  assert.deepEqual(r.restarted.map((a) => a.ok), [false, false], 'no start without an answer from the server');
  for (const file of [mic, sys]) {
    const w = readWav(file);
    assert.equal(w.dataSize, w.length - 44, `${file} is complete`);
    assert.ok(w.samples.length > 48000, `${file}: ${w.samples.length} samples`);
  }
});
