// An update on the user's road: the stack's update server offers a newer release (this very
// executable with a higher version, signed with the stack's key); the app finds it, the title
// bar offers it, the dialog downloads and installs it over the running file (a copy, so the
// build stays as it is) and the app restarts into it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { chmodSync, mkdtempSync, readFileSync, readlinkSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { start } from '../../scripts/stack/stack.mjs';
import { appVersion } from '../../scripts/stack/updates.mjs';
import { startApp, EXE } from './lib/app.mjs';
import { LOGIN_PAGE, bodyText, button, click, waitForPage } from './lib/ui.mjs';

let stack;
let app;
let dir;

before(async () => {
  stack = await start();
  dir = mkdtempSync(path.join(os.tmpdir(), 'tesmors-update-'));
});
after(async () => {
  await app?.quit();
  await stack?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');

/** The executable with its one version text raised by a patch level (same length, so it still runs). */
function nextRelease() {
  const current = appVersion();
  const [major, minor, patch] = current.split('.').map(Number);
  const next = `${major}.${minor}.${patch + 1}`;
  assert.equal(next.length, current.length, 'the version text must keep its length');
  const bytes = readFileSync(EXE);
  const needle = Buffer.from(`\0${current}\0`);
  const at = bytes.indexOf(needle);
  assert.ok(at >= 0 && bytes.indexOf(needle, at + 1) < 0, 'the version text appears once in the executable');
  const patched = Buffer.from(bytes);
  Buffer.from(`\0${next}\0`).copy(patched, at);
  return { current, next, bytes: patched };
}

test('an update found on the stack is installed over the running file and the app restarts into it', async () => {
  const release = nextRelease();
  const exe = path.join(dir, 'tesmors');
  writeFileSync(exe, readFileSync(EXE));
  chmodSync(exe, 0o755);
  stack.updates.publish({ version: release.next, bytes: release.bytes, notes: 'A patch release' });

  // A signed-out start moves on by full loads until the login page, and a call from a page that
  // is replaced never answers: the calls are made where the start ends.
  app = await startApp({ exe });
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page');
  assert.deepEqual(await app.invoke('plugin:app|version'), { ok: true, value: release.current });
  const pid = app.hostPid();
  assert.ok(pid, 'the host process of the copy');
  const before = statSync(exe).ino;

  // The first check runs 5 s after the page mounts; the title bar then offers the update.
  await click(app, button('Update'));
  // Between "Finished" and the restart the dialog shows the installation for 2 s.
  await app.waitFor(async () => {
    try {
      return (await bodyText(app)).includes('Installing update and preparing to restart...');
    } catch {
      return false;
    }
  }, 60000, 'the installing stage');
  assert.ok(stack.updates.requests.some((r) => r.path === `/releases/files/tesmors-${release.next}`));

  // The process execs the installed file: same pid, a new file, and a second start-up.
  await app.waitFor(() => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === exe && statSync(exe).ino !== before;
    } catch {
      return false;
    }
  }, 60000, 'the restart into the installed file');
  await app.waitFor(
    () => app.output().split('Application starting up').length - 1 >= 2,
    30000,
    'the restarted app to start up',
  );
  assert.equal(sha(readFileSync(exe)), sha(release.bytes), 'the installed file is the signed package');
  await app.quit();
  app = null;

  // The installed file is the new version, and finds no newer one.
  app = await startApp({ exe });
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page of the new version');
  assert.deepEqual(await app.invoke('plugin:app|version'), { ok: true, value: release.next });
  assert.deepEqual(await app.invoke('plugin:updater|check'), { ok: true, value: null });
});
