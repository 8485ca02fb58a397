// The command bridge, the timer commands and the event bus in the real app.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startApp } from './lib/app.mjs';

let app;
before(async () => { app = await startApp(); });
after(async () => { await app?.quit(); });

test('get_timer_state right after start answers the stopped timer with keys in order', async () => {
  const r = await app.invokeRaw('get_timer_state', {});
  assert.equal(r.status, 200);
  assert.equal(r.text, '{"is_recording":false,"elapsed_seconds":0,"title":""}');
});

test('start, rename and stop send backend-timer-update to the page', async () => {
  await app.executeAsync(`const done = arguments[0];
    window.__events = [];
    window.__APPSHELL__.event.listen('backend-timer-update', (e) => window.__events.push(e.payload)).then(() => done(true));`);
  const started = await app.invoke('start_timer', { title: 'Standup', extra: 1 });
  assert.deepEqual(started, { ok: true, value: { is_recording: true, elapsed_seconds: 0, title: 'Standup' } });
  assert.deepEqual(await app.invoke('update_recording_title', { title: 'Planning' }), { ok: true, value: null });
  const stopped = await app.invoke('stop_timer', {});
  assert.deepEqual(stopped.value, { is_recording: false, elapsed_seconds: 0, title: 'Planning' });
  const events = await app.waitFor(async () => {
    const e = await app.execute('return window.__events');
    return e.length >= 3 ? e : null;
  });
  assert.deepEqual(events.map((e) => [e.is_recording, e.title]), [[true, 'Standup'], [true, 'Planning'], [false, 'Planning']]);
});

test('unknown commands and bad arguments are rejected with the shell texts', async () => {
  for (const name of ['start_timer ', 'Start_timer', 'abcdefghijklm', 'abcdefghijklmnop', 'abcdefghijklmnopqrst', 'nope']) {
    const r = await app.invoke(name, { title: 'x' });
    assert.deepEqual(r, { ok: false, error: `Command ${name} not found` }, name);
  }
  const missing = await app.invoke('start_recording', {});
  assert.equal(missing.ok, false);
  assert.match(missing.error, /`path`/);
  assert.match(missing.error, /start_recording/);
  const wrongType = await app.invoke('start_recording', { path: 5 });
  assert.match(wrongType.error, /`path`.*start_recording/);
  const notObject = await app.invoke('start_timer', [1, 2]);
  assert.match(notObject.error, /`title`.*start_timer/);
});

test('many concurrent calls are all answered', async () => {
  const r = await app.executeAsync(`const done = arguments[0];
    const calls = [];
    for (let i = 0; i < 200; i++) calls.push(window.__APPSHELL__.core.invoke(i % 2 ? 'get_timer_state' : 'stop_recording', {}));
    Promise.allSettled(calls).then((rs) => done(rs.filter((x) => x.status === 'fulfilled').length));`);
  assert.equal(r, 200);
});

test('a frame of another origin cannot call the host', async () => {
  // A sandboxed frame has an opaque origin; the call is made from inside it.
  await app.execute(`const f = document.createElement('iframe');
    f.id = 'foreign'; f.setAttribute('sandbox', 'allow-scripts'); f.srcdoc = '<p>foreign</p>';
    document.body.appendChild(f);`);
  await app.waitFor(async () => app.execute(`const f = document.getElementById('foreign');
    return !!(f && f.contentDocument === null);`), 5000, 'frame');
  const frame = await app.execute(`return document.getElementById('foreign')`);
  await app.wd('POST', '/frame', { id: frame });
  try {
    const r = await app.executeAsync(`const done = arguments[0];
      fetch('ipc://localhost/update_recording_title', {method: 'POST', headers: {'Content-Type': 'text/plain'}, body: '{"title":"from-foreign-frame"}'})
        .then((r) => r.text().then((t) => done({ status: r.status, text: t })), (e) => done({ error: String(e) }));`);
    // Either the request is blocked in the page or the host refuses it; it never gets the answer.
    assert.ok(r.error || r.status === 403, JSON.stringify(r));
    assert.equal(JSON.stringify(r).includes('is_recording'), false);
  } finally {
    await app.wd('POST', '/frame', { id: null });
  }
  // The host did not run it.
  const state = await app.invoke('get_timer_state', {});
  assert.notEqual(state.value.title, 'from-foreign-frame');
});

test('the page never navigates away from the app', async () => {
  const before = await app.execute('return location.href');
  await app.execute(`location.href = 'http://127.0.0.1:9/elsewhere'`);
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await app.execute('return location.href'), before);
});

test('an Info record reaches all three log targets and a Debug record none', async () => {
  // The host logs "Application starting up" at Info on start.
  const logFile = path.join(app.home, '.local/share/orbena.korvel.tesmors.mac/logs/tesmors_logs.log');
  await app.waitFor(async () => existsSync(logFile) && readFileSync(logFile, 'utf8').includes('Application starting up'), 10000, 'log file');
  await app.executeAsync(`const done = arguments[0];
    window.__logs = [];
    window.__APPSHELL__.event.listen('log://log', (e) => window.__logs.push(e.payload)).then(() => done(true));`);
  await app.invoke('plugin:log|log', { level: 2, message: 'debug-marker-1' });
  await app.invoke('plugin:log|log', { level: 3, message: 'info-marker-1' });
  const logs = await app.waitFor(async () => {
    const l = await app.execute('return window.__logs');
    return l.some((x) => x.message.includes('info-marker-1')) ? l : null;
  });
  assert.equal(logs.some((x) => x.message.includes('debug-marker-1')), false);
  assert.equal(logs.find((x) => x.message.includes('info-marker-1')).level, 3);
  const text = readFileSync(logFile, 'utf8');
  assert.match(text, /info-marker-1/);
  assert.doesNotMatch(text, /debug-marker-1/);
  await app.waitFor(async () => app.output().includes('info-marker-1'), 5000, 'stdout record');
  assert.equal(app.output().includes('debug-marker-1'), false);
});

test('the message handler is out of the page scripts\' reach, and bytes held for a page are fetched once', async () => {
  // Only the bridge's own script world sees the handler.
  assert.equal(await app.execute('return !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc)'), false);
  const file = path.join(app.home, 'held.bin');
  writeFileSync(file, Buffer.from([1, 2, 3]));
  const r = await app.executeAsync(`const done = arguments[arguments.length - 1];
    let url = null;
    const seen = (e) => { const m = /\\nb(\\S+)$/.exec(e.detail); if (m) url = m[1]; };
    document.addEventListener('appshell:answer', seen);
    const status = (u) => fetch(u, { cache: 'no-store' }).then((r) => r.status, () => 'refused');
    window.__APPSHELL__.core.invoke('read_file_bytes', { path: arguments[0] }).then(async (bytes) => {
      document.removeEventListener('appshell:answer', seen);
      const again = await status(url);
      const guessed = await status(url.replace(/[0-9a-f]{64}$/, '0'.repeat(64)));
      done({ bytes: Array.from(bytes), url, again, guessed });
    }, (e) => done({ error: String(e) }));`, [file]);
  // The bytes wait on the loopback media server under a one-time name.
  assert.match(r.url || '', /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}\/held\/[0-9a-f]{64}$/, JSON.stringify(r));
  assert.deepEqual(r.bytes, [1, 2, 3]);
  for (const k of ['again', 'guessed']) assert.ok(r[k] === 404 || r[k] === 'refused', `${k}: ${r[k]}`);
});
