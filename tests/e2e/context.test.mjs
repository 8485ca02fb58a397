// The embedded front-end under its security policy, the grant check through the bridge, and
// audio played straight from disk through the asset protocol.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp } from './lib/app.mjs';
import { LOGIN_PAGE, waitForPage } from './lib/ui.mjs';
import { writeWav } from './lib/wav.mjs';

let app;
let media;
before(async () => {
  media = mkdtempSync(path.join(os.tmpdir(), 'tesmors-media-'));
  app = await startApp();
  // A signed-out start goes through several full loads; a call from a page that one of them
  // replaces is never answered.
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page');
});
after(async () => {
  await app?.quit();
  if (media) rmSync(media, { recursive: true, force: true });
});

// The shell hands the page the asset-protocol prefix; without it file URLs stay relative.
async function assetPrefixInjected() {
  const url = await app.execute(`return window.__APPSHELL__.core.convertFileSrc('/x')`);
  return url.startsWith('http://127.0.0.1:');
}
const noPrefix = 'the shell does not inject the asset-protocol prefix yet';

// The page's own policy header, as the web view received it.
async function pagePolicy() {
  const header = await app.executeAsync(`const done = arguments[0];
    fetch(location.href).then((r) => done(r.headers.get('content-security-policy')), (e) => done('error: ' + e));`);
  const policy = {};
  for (const d of header.split(';')) {
    const [name, ...sources] = d.trim().split(/\s+/);
    if (name) policy[name] = sources;
  }
  return policy;
}

test('the page carries the eight directives and media-src names the asset server', async (t) => {
  const policy = await pagePolicy();
  assert.deepEqual(Object.keys(policy).sort(),
    ['connect-src', 'default-src', 'font-src', 'frame-src', 'img-src', 'media-src', 'script-src', 'style-src']);
  // Besides the asset server, a local build admits the local stack's front (Storage downloads).
  const media = policy['media-src'].filter((s) => s !== 'http://127.0.0.1:8888');
  assert.equal(media.filter((s) => s.startsWith('http://127.0.0.1:')).length, 1);
  if (!(await assetPrefixInjected())) return t.skip(noPrefix);
  const url = await app.execute(`return window.__APPSHELL__.core.convertFileSrc('/tmp/x.wav')`);
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}\/%2Ftmp%2Fx\.wav$/);
  const origin = new URL(url).origin;
  assert.ok(policy['media-src'].includes(origin), policy['media-src'].join(' '));
  assert.equal(media.filter((s) => s.startsWith('http://')).length, 1);
});

test('every inline script of the page has its hash in script-src', async () => {
  const policy = await pagePolicy();
  const hashes = await app.executeAsync(`const done = arguments[0];
    const texts = Array.from(document.querySelectorAll('script')).filter((s) => !s.src).map((s) => s.textContent);
    Promise.all(texts.map(async (t) => {
      const d = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(t));
      return "'sha256-" + btoa(String.fromCharCode(...new Uint8Array(d))) + "'";
    })).then(done);`);
  assert.ok(hashes.length > 0);
  for (const h of hashes) assert.ok(policy['script-src'].includes(h), h);
});

test('an inline script whose hash is in the policy runs; another is blocked', async () => {
  const r = await app.executeAsync(`const done = arguments[0];
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    // A copy of one of the page's own inline scripts: same text, same hash. They all feed
    // self.__next_f, so a stand-in for it shows whether the copy ran.
    const own = Array.from(document.querySelectorAll('script')).find((s) => !s.src && s.textContent.includes('self.__next_f'));
    const saved = self.__next_f;
    let ran = false;
    self.__next_f = { push() { ran = true; } };
    const copy = document.createElement('script');
    copy.textContent = own.textContent;
    document.body.appendChild(copy);
    self.__next_f = saved;
    const other = document.createElement('script');
    other.textContent = 'window.__notHashed = 1;';
    document.body.appendChild(other);
    setTimeout(() => done({ ran, blocked: window.__notHashed === undefined, violations }), 300);`);
  assert.equal(r.ran, true);
  assert.equal(r.blocked, true);
  assert.deepEqual(r.violations.map((v) => v.replace(/-elem$/, '')), ['script-src']);
});

test('routes fall back to their page and unknown routes to the entry page', async () => {
  const r = await app.executeAsync(`const done = arguments[0];
    const get = (p) => fetch(p).then(async (res) => ({ status: res.status, type: res.headers.get('content-type'), text: await res.text() }));
    Promise.all(['/', '/index.html', '/no/such/route/', '/404.html'].map(get)).then(done);`);
  const [root, index, unknown, notFound] = r;
  assert.equal(root.status, 200);
  assert.match(root.type, /^text\/html/);
  assert.equal(root.text, index.text);
  assert.equal(unknown.text, index.text);
  assert.notEqual(notFound.text, index.text);
});

test('plug-in commands are checked against the grants before any plug-in runs', async () => {
  for (const cmd of ['plugin:window|set_size', 'plugin:window|show', 'plugin:window|hide', 'plugin:app|app_hide', 'plugin:nosuch|x']) {
    const r = await app.invoke(cmd, { value: { width: 10, height: 10 } });
    assert.equal(r.ok, false, cmd);
    assert.match(String(r.error), /not allowed/, cmd);
  }
  // Granted: the call gets past the check (it may still fail inside the plug-in).
  for (const cmd of ['plugin:window|is_visible', 'plugin:event|listen', 'plugin:app|version']) {
    const r = await app.invoke(cmd, { event: 'x', handler: 1 });
    assert.doesNotMatch(String(r.error ?? ''), /not allowed/, cmd);
  }
});

test('a window with another label may call no plug-in command but every app command', async () => {
  const main = await app.wd('GET', '/window');
  const created = await app.wd('POST', '/window/new', { type: 'window' });
  try {
    await app.wd('POST', '/window', { handle: created.handle });
    await app.wd('POST', '/url', { url: 'appshell://localhost/' });
    await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page in the new window');
    for (const cmd of ['plugin:window|close', 'plugin:event|listen', 'plugin:window|is_visible', 'plugin:app|version']) {
      const r = await app.invoke(cmd, {});
      assert.equal(r.ok, false, cmd);
      assert.match(String(r.error), /not allowed/, cmd);
    }
    const timer = await app.invoke('get_timer_state', {});
    assert.equal(timer.ok, true, JSON.stringify(timer));
    assert.equal(timer.value.is_recording, false);
  } finally {
    await app.wd('DELETE', '/window').catch(() => {});
    await app.wd('POST', '/window', { handle: main });
  }
});

test('a long WAV and an M4A play and seek straight from disk', async (t) => {
  if (!(await assetPrefixInjected())) return t.skip(noPrefix);
  const wav = path.join(media, 'long meeting.wav');
  writeWav(wav, 120);
  const m4a = path.join(media, 'meeting.m4a');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', wav, '-c:a', 'aac', '-b:a', '32k', m4a]);
  for (const file of [wav, m4a]) {
    const r = await app.executeAsync(`const done = arguments[arguments.length - 1];
      const a = new Audio(window.__APPSHELL__.core.convertFileSrc(arguments[0]));
      const fail = (why) => done({ error: why + ' ' + (a.error ? a.error.code + ' ' + a.error.message : '') });
      a.onerror = () => fail('error');
      setTimeout(() => fail('timeout at ' + a.currentTime), 20000);
      a.volume = 0.01;
      a.addEventListener('playing', function started() {
        a.removeEventListener('playing', started);
        const duration = a.duration;
        a.addEventListener('seeked', () => {
          const at = a.currentTime;
          setTimeout(() => { const later = a.currentTime; a.pause(); done({ duration, at, later }); }, 700);
        }, { once: true });
        a.currentTime = 100;
      });
      a.play().catch((e) => fail('play: ' + e));`, [file]);
    assert.equal(r.error, undefined, `${path.basename(file)}: ${r.error}`);
    assert.ok(Math.abs(r.duration - 120) < 1, `${path.basename(file)} duration ${r.duration}`);
    assert.ok(r.at >= 99.5 && r.at < 101, `${path.basename(file)} seeked to ${r.at}`);
    assert.ok(r.later > r.at, `${path.basename(file)} plays on after the seek (${r.at} -> ${r.later})`);
  }
});

test('files without the token are not served; with it, ranges are', async (t) => {
  if (!(await assetPrefixInjected())) return t.skip(noPrefix);
  const wav = path.join(media, 'short.wav');
  writeWav(wav, 1);
  const url = await app.execute(`return window.__APPSHELL__.core.convertFileSrc(arguments[0])`, [wav]);
  const u = new URL(url);
  const token = u.pathname.split('/')[1];
  const plain = await fetch(url, { headers: { Range: 'bytes=0-3' } });
  assert.equal(plain.status, 206);
  assert.equal(Buffer.from(await plain.arrayBuffer()).toString(), 'RIFF');
  const noToken = await fetch(`${u.origin}/${encodeURIComponent(wav)}`);
  assert.equal(noToken.status, 403);
  const wrong = await fetch(`${u.origin}/${token.replace(/^./, (c) => (c === 'a' ? 'b' : 'a'))}/${encodeURIComponent(wav)}`);
  assert.equal(wrong.status, 403);
});
