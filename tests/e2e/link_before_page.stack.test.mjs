// A callback link that comes before the page listens (it starts the app, or the page is still
// loading) is kept until the main window's page listens, which takes it once: the consent or the
// sign-in completes, and no later load of the page gets it again. On the local stack, signed in
// with the stand-in's Google account.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { linkParams, nextOutputLine, openLink, outputLines } from './lib/links.mjs';
import { EXE, startApp } from './lib/app.mjs';
import { tempDir } from './lib/meeting.mjs';
import { startAppOnStack } from './lib/stack_app.mjs';
import { LOGIN_PAGE, bodyText, button, click, signInWithGoogle, signOut, sleep, waitForPage, waitForSignedInPage } from './lib/ui.mjs';

let stack;
let app;
let uid;
const home = tempDir('tesmors-link-before-page-');

before(async () => {
  ({ stack, app } = await startAppOnStack({ home }));
  uid = await signInWithGoogle(app, stack);
});
after(async () => {
  await app?.quit();
  await stack?.stop();
  rmSync(home, { recursive: true, force: true, maxRetries: 3 });
});

/** Clicks `label` with the stack's browser holding the callback; answers the link it would open. */
async function heldCallback(label) {
  stack.browser.clear();
  stack.browser.hold(true);
  await click(app, button(label));
  const visit = await app.waitFor(async () => stack.browser.visits().find((v) => v.held || v.error || v.status), 60000, 'the held callback');
  stack.browser.hold(false);
  assert.ok(visit.held, JSON.stringify(visit));
  return visit.held;
}

const exchanges = () => stack.server.requestsTo('/api/exchangeCodeForTokens').length;
const grantedToasts = async () => (await bodyText(app)).split('Calendar access granted!').length - 1;

test('a calendar consent whose callback starts the app is exchanged, once, also after a load of the page', async () => {
  await stack.firestore.setDocument(`users/${uid}`, { calendar_tokens: null }, { merge: true });
  await waitForPage(app, '/tabs/home', 'Connect Calendar', 'the home page without calendar access');
  const link = await heldCallback('Connect Calendar');
  assert.ok(linkParams(link).get('code'));

  // The user quits during the consent; the browser's callback starts the app.
  await app.quit();
  const before = exchanges();
  app = await startApp({ home, args: [link], ownPage: true });
  stack.browser.register(app.env, { appExe: EXE });
  await app.waitFor(async () => (await stack.firestore.getDocument(`users/${uid}`))?.calendar_tokens?.access_token, 60000, 'the calendar tokens stored');
  await waitForPage(app, '/tabs/home', 'Calendar access granted!', 'the home page with the granted toast');
  assert.equal(exchanges(), before + 1, 'one link, one exchange');

  // A load of the page finds nothing left to take.
  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
  await waitForSignedInPage(app, '/tabs/home', 'the home page loaded again');
  await sleep(3000);
  assert.equal(exchanges(), before + 1, 'the link was taken again after a load');
  assert.equal(await grantedToasts(), 0);
});

test('a sign-in link that comes while no page listens signs in once the login page listens, once', async () => {
  await signOut(app);
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page');
  const link = await heldCallback('Sign in with Google');
  await waitForPage(app, LOGIN_PAGE, 'Authentication in Progress', 'the sign-in under way');
  const signIns = () => stack.auth.idpSignIns.filter((s) => s.sub === stack.google.account.sub).length;
  const own = signIns();
  const signedIn = () => outputLines(app, /\[AUTH\] Signed in with/).length;
  const before = signedIn();

  // A plain file of the app's own origin: the page API, and no front-end that listens.
  await app.wd('POST', '/url', { url: 'appshell://localhost/index.txt' });
  await app.waitFor(async () => (await app.execute('return document.readyState === "complete" && document.contentType')) === 'text/plain', 15000, 'the plain page');
  await nextOutputLine(app, /Received deep link: tesmors:\/\/auth\/callback/, () => openLink(app, link), 'the link received');
  await sleep(1000);
  assert.equal(signIns(), own);

  // The login page, in the same window (the sign-in it started is still its own).
  await app.wd('POST', '/url', { url: `appshell://localhost${LOGIN_PAGE}` });
  await waitForSignedInPage(app, '/tabs/home', 'the home page after the kept link');
  assert.equal(signIns(), own + 1, 'one link, one sign-in');
  assert.equal(signedIn(), before + 1);

  // Loaded again, the page takes nothing.
  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
  await waitForSignedInPage(app, '/tabs/home', 'the home page loaded again');
  await sleep(3000);
  assert.equal(signIns(), own + 1, 'the link was taken again after a load');
  assert.equal(signedIn(), before + 1);
});
