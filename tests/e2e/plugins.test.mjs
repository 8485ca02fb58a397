// The shell plug-ins the pages call, through the real app's bridge: answers, argument checks,
// grants and scopes.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, rmSync, chmodSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp } from './lib/app.mjs';
import { LOGIN_PAGE, waitForPage } from './lib/ui.mjs';

const ID = 'orbena.korvel.tesmors.mac';
let app, home, opened;

// A stand-in default browser and mail client that write down what they were asked to open.
function installFakeHandler(dir) {
  const apps = path.join(dir, '.local/share/applications');
  mkdirSync(apps, { recursive: true });
  mkdirSync(path.join(dir, '.config'), { recursive: true });
  const script = path.join(dir, 'fake-open');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${path.join(dir, 'opened.txt')}'\n`);
  chmodSync(script, 0o755);
  const schemes = ['http', 'https', 'mailto', 'tel', 'file'];
  writeFileSync(path.join(apps, 'fake-open.desktop'), `[Desktop Entry]\nType=Application\nName=Fake\nExec=${script} %u\n` +
    `MimeType=${schemes.map((s) => 'x-scheme-handler/' + s).join(';')};text/plain;\n`);
  writeFileSync(path.join(dir, '.config/mimeapps.list'), '[Default Applications]\n' +
    schemes.map((s) => `x-scheme-handler/${s}=fake-open.desktop\n`).join('') + 'text/plain=fake-open.desktop\n');
  return path.join(dir, 'opened.txt');
}
const openedUrls = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);

before(async () => {
  home = mkdtempSync(path.join(os.tmpdir(), 'tesmors-plugins-'));
  opened = installFakeHandler(home);
  app = await startApp({ home, env: { LANG: 'de_DE.UTF-8', LC_ALL: '', LC_MESSAGES: '' } });
});
after(async () => {
  await app?.quit();
  rmSync(home, { recursive: true, force: true });
});

const ok = (value) => ({ ok: true, value });

test('app and os answer the identity and the system', async () => {
  assert.deepEqual(await app.invoke('plugin:app|version'), ok('0.1.10'));
  assert.deepEqual(await app.invoke('plugin:app|name'), ok('Tesmors'));
  assert.deepEqual(await app.invoke('plugin:app|identifier'), ok(ID));
  assert.equal(typeof (await app.invoke('plugin:app|appshell_version')).value, 'string');
  assert.deepEqual(await app.invoke('plugin:os|platform'), ok('linux'));
  assert.deepEqual(await app.invoke('plugin:os|os_type'), ok('linux'));
  assert.deepEqual(await app.invoke('plugin:os|family'), ok('unix'));
  assert.deepEqual(await app.invoke('plugin:os|exe_extension'), ok(''));
  assert.deepEqual(await app.invoke('plugin:os|arch'), ok(os.arch() === 'x64' ? 'x86_64' : (await app.invoke('plugin:os|arch')).value));
  assert.match((await app.invoke('plugin:os|version')).value, /^\S+$/);
  assert.deepEqual(await app.invoke('plugin:os|locale'), ok('de-DE'));
  // The page API wraps the same commands.
  assert.equal(await app.executeAsync('window.__APPSHELL__.os.platform().then(arguments[0])'), 'linux');
});

test('path resolves the app folders under XDG and does path arithmetic', async () => {
  const data = path.join(home, '.local/share', ID);
  assert.deepEqual(await app.invoke('plugin:path|resolve_directory', { directory: 'AppData' }), ok(data));
  assert.deepEqual(await app.invoke('plugin:path|resolve_directory', { directory: 'AppLocalData' }), ok(data));
  assert.deepEqual(await app.invoke('plugin:path|resolve_directory', { directory: 'AppConfig' }), ok(path.join(home, '.config', ID)));
  assert.deepEqual(await app.invoke('plugin:path|resolve_directory', { directory: 'AppCache' }), ok(path.join(home, '.cache', ID)));
  assert.deepEqual(await app.invoke('plugin:path|resolve_directory', { directory: 'AppLog' }), ok(path.join(data, 'logs')));
  assert.deepEqual(await app.invoke('plugin:path|resolve_directory', { directory: 'AppData', path: 'a/b.wav' }), ok(path.join(data, 'a/b.wav')));
  assert.equal((await app.invoke('plugin:path|resolve_directory', { directory: 'Desktop' })).ok, false);
  // The same answers as Node's path module.
  const cases = [
    ['join', { paths: [data, 'mic-recording.wav'] }, path.join(data, 'mic-recording.wav')],
    ['join', { paths: ['a', '', '../b', './c/'] }, path.join('a', '', '../b', './c/')],
    ['join', { paths: [] }, '.'],
    ['normalize', { path: '/a//b/./c/..' }, path.normalize('/a//b/./c/..')],
    ['normalize', { path: 'a/../../x/' }, path.normalize('a/../../x/')],
    ['basename', { path: '/a/b/rec.wav' }, 'rec.wav'],
    ['basename', { path: '/a/b/rec.wav', ext: '.wav' }, 'rec'],
    ['basename', { path: '/a/b/' }, 'b'],
    ['dirname', { path: '/a/b/rec.wav' }, '/a/b'],
    ['dirname', { path: 'rec.wav' }, '.'],
    ['dirname', { path: '/rec.wav' }, '/'],
    ['extname', { path: '/a/b/rec.tar.gz' }, '.gz'],
    ['extname', { path: '/a/.hidden' }, ''],
    ['resolve', { paths: ['/x', 'y', '../z'] }, path.resolve('/x', 'y', '../z')],
    ['resolve', { paths: ['/x', '/abs', 'q/'] }, path.resolve('/x', '/abs', 'q/')],
    ['is_absolute', { path: '/a' }, true],
    ['is_absolute', { path: 'a/b' }, false],
  ];
  for (const [cmd, args, expected] of cases) assert.deepEqual(await app.invoke('plugin:path|' + cmd, args), ok(expected), `${cmd} ${JSON.stringify(args)}`);
  assert.match((await app.invoke('plugin:path|join', { paths: 'a' })).error, /`paths`/);
});

test('event listen, unlisten, emit and emit_to', async () => {
  assert.deepEqual(await app.invoke('plugin:event|listen', { event: 'x', handler: 1 }), ok(null));
  assert.deepEqual(await app.invoke('plugin:event|unlisten', { event: 'x', eventId: 1 }), ok(null));
  const got = await app.executeAsync(`const done = arguments[0];
    const seen = [];
    window.__APPSHELL__.event.listen('plugins-test', (e) => { seen.push(e.payload); if (seen.length === 2) done(seen); })
      .then(() => window.__APPSHELL__.event.emit('plugins-test', { n: 1 }))
      .then(() => window.__APPSHELL__.event.emitTo('main', 'plugins-test', { n: 2 }));`);
  assert.deepEqual(got, [{ n: 1 }, { n: 2 }]);
});

describe('fs admits only paths of its scope', () => {
  const data = () => path.join(home, '.local/share', ID);
  before(() => {
    mkdirSync(path.join(data(), 'deeper'), { recursive: true });
    writeFileSync(path.join(data(), 'note.txt'), 'héllo\n');
    writeFileSync(path.join(data(), 'deeper', 'secret.txt'), 'no');
  });

  test('reads a direct child of the data folder', async () => {
    const file = path.join(data(), 'note.txt');
    assert.deepEqual(await app.invoke('plugin:fs|read_text_file', { path: file }), ok('héllo\n'));
    assert.deepEqual(await app.invoke('plugin:fs|read_file', { path: file }), ok([...Buffer.from('héllo\n')]));
    assert.deepEqual(await app.invoke('plugin:fs|read_text_file', { path: 'note.txt', options: { baseDir: 'AppData' } }), ok('héllo\n'));
    assert.deepEqual(await app.invoke('plugin:fs|exists', { path: file }), ok(true));
    assert.deepEqual(await app.invoke('plugin:fs|exists', { path: path.join(data(), 'missing.txt') }), ok(false));
    const st = (await app.invoke('plugin:fs|stat', { path: file })).value;
    assert.equal(st.isFile, true);
    assert.equal(st.isDirectory, false);
    assert.equal(st.size, Buffer.byteLength('héllo\n'));
    const entries = (await app.invoke('plugin:fs|read_dir', { path: data() })).value;
    assert.deepEqual(entries.filter((e) => ['note.txt', 'deeper'].includes(e.name)).sort((a, b) => a.name.localeCompare(b.name)), [
      { name: 'deeper', isDirectory: true, isFile: false, isSymlink: false },
      { name: 'note.txt', isDirectory: false, isFile: true, isSymlink: false },
    ]);
    const bytes = await app.executeAsync(`window.__APPSHELL__.fs.readFile(arguments[0]).then((b) => arguments[1]([b instanceof Uint8Array, b.length]))`, [file]);
    assert.deepEqual(bytes, [true, 7]);
  });

  test('refuses deeper levels, other folders and relative paths', async () => {
    for (const [cmd, p] of [
      ['read_file', path.join(data(), 'deeper', 'secret.txt')],
      ['read_text_file', '/etc/passwd'],
      ['exists', '/etc/passwd'],
      ['stat', path.join(data(), 'deeper', 'secret.txt')],
      ['read_dir', home],
      ['read_text_file', path.join(data(), '..', ID, 'deeper', 'secret.txt')],
    ]) {
      const r = await app.invoke('plugin:fs|' + cmd, { path: p });
      assert.equal(r.ok, false, `${cmd} ${p}`);
      assert.match(r.error, /^forbidden path: /, `${cmd} ${p}`);
    }
    assert.match((await app.invoke('plugin:fs|read_file', { path: 'note.txt' })).error, /forbidden path/);
  });

  test('commands that change files answer that they are not supported', async () => {
    for (const cmd of ['write_file', 'write_text_file', 'remove', 'mkdir', 'rename']) {
      const r = await app.invoke('plugin:fs|' + cmd, { path: path.join(data(), 'x.txt'), data: [1] });
      assert.deepEqual(r, { ok: false, error: `plugin:fs|${cmd} is not supported` });
    }
    assert.equal(existsSync(path.join(data(), 'x.txt')), false);
  });
});

describe('opener', () => {
  test('opens allowed addresses with the default handler and refuses others', async () => {
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: 'https://example.invalid/a?b=1' }), ok(null));
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: 'mailto:team@example.invalid' }), ok(null));
    // The settings page names no program with an empty `with`.
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: 'https://example.invalid/legal', with: '' }), ok(null));
    assert.match((await app.invoke('plugin:opener|open_url', { url: 'https://example.invalid/', with: 'sh' })).error, /named program/);
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'appshell://localhost/', 'ftp://example.invalid/', '/etc/passwd']) {
      const r = await app.invoke('plugin:opener|open_url', { url });
      assert.deepEqual(r, { ok: false, error: 'Not allowed to open url ' + url });
    }
    await app.waitFor(async () => openedUrls().length >= 3, 10000, 'the handler');
    assert.deepEqual(openedUrls().sort(), ['https://example.invalid/a?b=1', 'https://example.invalid/legal', 'mailto:team@example.invalid']);
  });

  test('links to other origins that ask for a new window go to the system browser', async () => {
    const before = openedUrls().length;
    await app.execute(`document.body.insertAdjacentHTML('beforeend', \`
      <a id="blank" href="https://example.invalid/blank" target="_blank">b</a>
      <a id="plain" href="https://example.invalid/plain">p</a>
      <a id="own" href="/other" target="_blank">o</a>
      <a id="handled" href="https://example.invalid/handled" target="_blank">h</a>\`);
      document.getElementById('handled').addEventListener('click', (e) => e.preventDefault());
      document.getElementById('plain').addEventListener('click', (e) => { if (!e.ctrlKey) e.preventDefault(); });`);
    const click = (id, init = {}) => app.execute(`document.getElementById(arguments[0]).dispatchEvent(
      new MouseEvent('click', Object.assign({ button: 0, bubbles: true, cancelable: true }, arguments[1])))`, [id, init]);
    await click('own');
    await click('handled');
    await click('plain');
    await click('blank', { altKey: true });
    await click('blank');
    await click('plain', { ctrlKey: true });
    await app.waitFor(async () => openedUrls().length >= before + 2, 10000, 'the handler');
    await new Promise((r) => setTimeout(r, 500));
    // Each address goes to a handler process of its own, which write down in either order.
    assert.deepEqual(openedUrls().slice(before).sort(), ['https://example.invalid/blank', 'https://example.invalid/plain']);
  });
});

test('the permissions of this platform are all granted with a sound server that has a microphone', async () => {
  for (const what of ['microphone', 'screen_recording', 'camera', 'accessibility', 'full_disk_access']) {
    assert.deepEqual(await app.invoke(`plugin:macos-permissions|check_${what}_permission`), ok(true), what);
    assert.deepEqual(await app.invoke(`plugin:macos-permissions|request_${what}_permission`), ok(true), what);
  }
});

test('dialog, deep-link, updater and log answer through the bridge', async () => {
  assert.match((await app.invoke('plugin:dialog|open', { options: { multiple: 'yes' } })).error, /`options`/);
  assert.match((await app.invoke('plugin:dialog|ask', {})).error, /`message`/);
  assert.deepEqual(await app.invoke('plugin:deep-link|get_current'), ok(null));
  // The configured endpoint does not exist in tests.
  const check = await app.invoke('plugin:updater|check');
  assert.equal(check.ok, false);
  assert.match(check.error, /release manifest/);
  const install = await app.invoke('plugin:updater|download_and_install', { rid: 99, onEvent: 'updater://download/abc' });
  assert.equal(install.ok, false);
  const channel = await app.invoke('plugin:updater|download_and_install', { rid: 1, onEvent: 'deep-link://new-url' });
  assert.match(channel.error, /`onEvent`/);
  assert.deepEqual(await app.invoke('plugin:log|log', { level: 3, message: 'page info line' }), ok(null));
  assert.deepEqual(await app.invoke('plugin:log|log', { level: 2, message: 'page debug line' }), ok(null));
  await app.waitFor(async () => app.output().includes('page info line'), 5000, 'log line');
  assert.equal(app.output().includes('page debug line'), false);
});

test('a window that is neither main nor miniWindow may call no plug-in command, but app commands', async () => {
  const main = await app.wd('GET', '/window');
  const created = await app.wd('POST', '/window/new', { type: 'window' });
  await app.wd('POST', '/window', { handle: created.handle });
  try {
    // The page a signed-out user stays on: a plain /auth/login is loaded once more by its
    // guard, which would end a command under way in it.
    await app.wd('POST', '/url', { url: 'appshell://localhost' + LOGIN_PAGE });
    await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page');
    await app.pageReady();
    assert.match(await app.execute('return window.__APPSHELL_INTERNALS__.label'), /^automation-/);
    for (const cmd of ['plugin:app|version', 'plugin:os|platform', 'plugin:window|close', 'plugin:opener|open_url']) {
      const r = await app.invoke(cmd, { url: 'https://example.invalid/' });
      assert.equal(r.ok, false, cmd);
      assert.match(r.error, /not allowed/, cmd);
    }
    assert.equal((await app.invoke('get_timer_state', {})).ok, true);
  } finally {
    await app.wd('DELETE', '/window').catch(() => {});
    await app.wd('POST', '/window', { handle: main });
  }
});

describe('process', () => {
  test('restart runs the same binary again with the same arguments', async () => {
    const other = await startApp();
    try {
      const starts = () => other.output().split('Application starting up').length - 1;
      assert.equal(starts(), 1);
      other.execute(`window.__APPSHELL__.process.relaunch(); return true`).catch(() => {});
      await other.waitFor(async () => starts() === 2, 20000, 'the second start');
    } finally { await other.quit(); }
  });

  test('exit ends the app', async () => {
    const other = await startApp();
    try {
      other.execute(`window.__APPSHELL__.process.exit(0); return true`).catch(() => {});
      await other.waitFor(async () => { try { await other.execute('return 1'); return false; } catch { return true; } }, 20000, 'the app to end');
    } finally { await other.quit(); }
  });
});
