// tesmors:// URLs opened by the system reach the running app: a second start hands them over
// the session bus, the handler logs them without their secrets, brings the main window forward
// and passes the sign-in callbacks to the page as "deep-link".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';
import { startApp, EXE, SOURCE_DIR } from './lib/app.mjs';

let app;

// Starts the executable again with the given URLs, as the system does, and waits for it to end.
function openWith(command, args) {
  return new Promise((resolve, reject) => {
    const p = spawn(command, args, { env: app.env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    p.stdout.on('data', (d) => { out += d; });
    p.stderr.on('data', (d) => { out += d; });
    const timer = setTimeout(() => { p.kill('SIGKILL'); reject(new Error(`${command} did not end: ${out}`)); }, 30000);
    p.on('exit', (code) => { clearTimeout(timer); resolve({ code, out }); });
  });
}

const linkLines = () => app.output().split('\n').filter((l) => l.includes('Received deep link: '));
const events = () => app.execute('return window.__links.slice()');

async function expectOpening(urls, { event, logged }) {
  const lines = linkLines().length;
  const seen = (await events()).length;
  const r = await openWith(EXE, urls);
  assert.equal(r.code, 0, r.out);
  // A start that only hands its URLs over builds no recorder and prints none of their lines.
  assert.ok(!r.out.includes('[SYS AUDIO]'), r.out);
  const line = await app.waitFor(async () => linkLines()[lines], 10000, 'the log line');
  assert.ok(line.endsWith('Received deep link: ' + logged), line);
  if (event === undefined) {
    // A known link that follows proves the handler is done with this one.
    await expectOpening(['tesmors://auth/callback#sentinel'], { event: 'tesmors://auth/callback#sentinel', logged: 'tesmors://auth/callback' });
    assert.deepEqual((await events()).slice(seen), ['tesmors://auth/callback#sentinel']);
  } else {
    const got = await app.waitFor(async () => { const e = await events(); return e.length > seen ? e.slice(seen) : null; }, 10000, 'the deep-link event');
    assert.deepEqual(got, [event]);
  }
}

before(async () => {
  app = await startApp();
  // The app's pages react to sign-in and calendar links (a sign-in attempt, a push to the home
  // page, the guard's full load to the login page), and a load loses the listener below. A
  // plain file of the app's own origin has the page API and no front-end to react.
  await app.wd('POST', '/url', { url: 'appshell://localhost/index.txt' });
  await app.waitFor(async () => (await app.execute('return document.readyState === "complete" && !!window.__APPSHELL__ && document.contentType')) === 'text/plain', 15000, 'the plain page');
  await app.executeAsync(`const done = arguments[0];
    window.__links = [];
    window.__APPSHELL__.event.listen('deep-link', (e) => window.__links.push(e.payload)).then(() => done(true));`);
});
after(async () => { await app?.quit(); });

test('the three callback prefixes are passed on whole; the log line has no user-info, query or fragment', async () => {
  await expectOpening(['tesmors://auth/callback#id_token=SECRET1&state=s'], {
    event: 'tesmors://auth/callback#id_token=SECRET1&state=s', logged: 'tesmors://auth/callback' });
  await expectOpening(['tesmors://auth/callback/more?code=SECRET2'], {
    event: 'tesmors://auth/callback/more?code=SECRET2', logged: 'tesmors://auth/callback/more' });
  await expectOpening(['tesmors://auth/gcal-callback?code=SECRET3&state=xyz'], {
    event: 'tesmors://auth/gcal-callback?code=SECRET3&state=xyz', logged: 'tesmors://auth/gcal-callback' });
  await expectOpening(['tesmors://auth/apple-callback?code=c#id_token=SECRET4'], {
    event: 'tesmors://auth/apple-callback?code=c#id_token=SECRET4', logged: 'tesmors://auth/apple-callback' });
  // User-info is no callback (the text form starts with it) and stays out of the log too.
  await expectOpening(['tesmors://user:SECRET5@auth/callback?code=SECRET6'], { logged: 'tesmors://auth/callback' });
  assert.equal(/SECRET/.test(app.output()), false, 'a token reached the output');
  const logFile = await app.invoke('plugin:path|resolve_directory', { directory: 'AppLog', path: 'tesmors_logs.log' });
  const { readFileSync } = await import('node:fs');
  const text = readFileSync(logFile.value, 'utf8');
  assert.match(text, /Received deep link: tesmors:\/\/auth\/gcal-callback/);
  assert.equal(/SECRET/.test(text), false);
});

test('a capital scheme is lower-cased, so the prefix still matches', async () => {
  await expectOpening(['TESMORS://auth/callback#x=1'], { event: 'tesmors://auth/callback#x=1', logged: 'tesmors://auth/callback' });
});

test('another path is logged and shows the main window, without an event', async () => {
  // The mini window hides the main one; the link brings it back.
  assert.deepEqual(await app.invoke('create_mini_window', {}), { ok: true, value: null });
  await app.waitFor(async () => (await app.execute('return document.visibilityState')) === 'hidden', 10000, 'main hidden');
  await expectOpening(['tesmors://settings/profile?tab=1'], { logged: 'tesmors://settings/profile' });
  assert.equal(await app.execute('return document.visibilityState'), 'visible');
});

test('of two URLs in one opening only the first counts', async () => {
  await expectOpening(['tesmors://auth/callback#first', 'tesmors://auth/gcal-callback#second'], {
    event: 'tesmors://auth/callback#first', logged: 'tesmors://auth/callback' });
  const current = await app.invoke('plugin:deep-link|get_current', {});
  assert.deepEqual(current, { ok: true, value: ['tesmors://auth/callback#first', 'tesmors://auth/gcal-callback#second'] });
});

test('a payload that is not a JSON array of valid URLs does nothing at all', async () => {
  const lines = linkLines().length;
  const seen = (await events()).length;
  for (const payload of ['tesmors://auth/callback', { url: 'tesmors://auth/callback' }, [1], ['tesmors://auth/callback', 'not a url'], [], null]) {
    const r = await app.invoke('plugin:event|emit', { event: 'deep-link://new-url', payload });
    assert.equal(r.ok, true, JSON.stringify(r));
  }
  await expectOpening(['tesmors://auth/callback#after'], { event: 'tesmors://auth/callback#after', logged: 'tesmors://auth/callback' });
  assert.equal(linkLines().length, lines + 1, linkLines().slice(lines).join('\n'));
  assert.deepEqual((await events()).slice(seen), ['tesmors://auth/callback#after']);
});

test('xdg-open hands a tesmors URL to the app through the installed desktop entry', async () => {
  const install = spawnSync(path.join(SOURCE_DIR, 'scripts/install-desktop-entry.sh'), [EXE], { env: app.env, encoding: 'utf8' });
  assert.equal(install.status, 0, install.stderr + install.stdout);
  const query = spawnSync('xdg-mime', ['query', 'default', 'x-scheme-handler/tesmors'], { env: app.env, encoding: 'utf8' });
  assert.equal(query.stdout.trim(), 'orbena.korvel.tesmors.mac.desktop');
  const seen = (await events()).length;
  const r = await openWith('xdg-open', ['tesmors://auth/gcal-callback?code=XDG&state=s']);
  assert.equal(r.code, 0, r.out);
  const got = await app.waitFor(async () => { const e = await events(); return e.length > seen ? e.slice(seen) : null; }, 10000, 'event');
  assert.deepEqual(got, ['tesmors://auth/gcal-callback?code=XDG&state=s']);
});

test('a first start with a URL opens the app and delivers it', async () => {
  const first = await startApp({ args: ['tesmors://auth/callback#boot'] });
  try {
    const current = await first.invoke('plugin:deep-link|get_current', {});
    assert.deepEqual(current, { ok: true, value: ['tesmors://auth/callback#boot'] });
    await first.waitFor(async () => first.output().includes('Received deep link: tesmors://auth/callback\n'), 10000, 'log line');
    assert.ok(first.output().indexOf('Application starting up') < first.output().indexOf('Received deep link'));
  } finally {
    await first.quit();
  }
});
