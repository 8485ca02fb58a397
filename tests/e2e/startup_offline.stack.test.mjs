// A start and a full page load with every connection to the cloud cut, in the real app on the
// local stack, the user signed in beforehand: the pages show what the machine holds from the
// saved sign-in, whether the network refuses at once or lets packets vanish; the server's own
// verdict on the user comes later, and a user it no longer knows is signed out and told.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { tempDir } from './lib/meeting.mjs';
import { startAppOnStack } from './lib/stack_app.mjs';
import { startApp } from './lib/app.mjs';
import { assertQuick, homeWithKeptReview, msUntilShown, storeKeptReview } from './lib/shown.mjs';
import { GUARD_TEXTS, LOGIN_PAGE, bodyText, pathname, signInWithGoogle, waitForPage } from './lib/ui.mjs';

const haveServer = !!process.env.PULSE_SERVER;

const RECORDING = '/create-new-tesmor/recording';
const SIGNED_OUT_TEXT = 'You have been signed out. Please sign in again.';

let stack;
let app;
let home;
let uid;
before(async () => {
  home = tempDir('tesmors-startup-');
  ({ stack, app } = await startAppOnStack({ home }));
  uid = await signInWithGoogle(app, stack);
  await storeKeptReview(app, stack, uid);
});
after(async () => {
  stack?.restoreNetwork();
  await app?.quit();
  await stack?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

const homeWithKeptList = (text) => homeWithKeptReview(app, text);

async function restartApp() {
  await app.quit();
  app = await startApp({ home, noWait: true });
  stack.browser.register(app.env, { appExe: process.env.TESMORS_EXE });
}

for (const mode of ['hanging', 'refused']) {
  test(`with the network ${mode}, a full load and a start show home with its kept list at once`, async () => {
    stack.cutNetwork(mode);
    try {
      await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
      assertQuick(await msUntilShown(app, homeWithKeptList, 'home after a full load'), 'home after a full load');

      await restartApp();
      assertQuick(await msUntilShown(app, homeWithKeptList, 'home after a start'), 'home after a start');
      // Still signed in: a network that fails is no verdict on the user.
      await new Promise((r) => setTimeout(r, 3000));
      assert.ok(await homeWithKeptList(await bodyText(app)), `left home: ${await bodyText(app)}`);
    } finally {
      stack.restoreNetwork();
    }
    await app.waitFor(async () => homeWithKeptList(await bodyText(app)), 20000, 'home once the network is back');
  });
}

test('a user the server no longer knows is shown home offline, then signed out and told once the network is back', async () => {
  await app.quit();
  await stack.auth.deleteUser(uid);
  stack.cutNetwork('hanging');
  try {
    app = await startApp({ home, noWait: true });
    stack.browser.register(app.env, { appExe: process.env.TESMORS_EXE });
    assertQuick(await msUntilShown(app, homeWithKeptList, 'home from the saved sign-in'), 'home from the saved sign-in');
  } finally {
    stack.restoreNetwork();
  }
  await waitForPage(app, LOGIN_PAGE, SIGNED_OUT_TEXT, 'the login page saying why', 30000);
  // Said once: a later load of the login page has no message left.
  await app.wd('POST', '/refresh', {});
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page again');
  assert.equal((await bodyText(app)).includes(SIGNED_OUT_TEXT), false);
});

test('with the network hanging, the recording page can be started at once', { skip: !haveServer && 'PULSE_SERVER is not set' }, async () => {
  uid = await signInWithGoogle(app, stack);
  stack.cutNetwork('hanging');
  try {
    await app.wd('POST', '/url', { url: `appshell://localhost${RECORDING}` });
    const recordingShown = async (text) => (await pathname(app)) === RECORDING && text.includes('Finish')
      && !GUARD_TEXTS.some((t) => text.includes(t));
    assertQuick(await msUntilShown(app, recordingShown, 'the recording page'), 'the recording page');
  } finally {
    stack.restoreNetwork();
  }
});
