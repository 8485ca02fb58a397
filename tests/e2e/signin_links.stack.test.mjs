// Sign-in and calendar links that any web page or local program can open: only the callback
// of a sign-in that this window started (its ID token issued with the nonce sent; a state it
// carries must match) or of its calendar consent (its state), once, signs in (or is exchanged). Everything else leaves the user as they were, with one log line that holds
// nothing of the link. With the mini window open, a link still gives one sign-in. The Apple
// finalize page completes a sign-in from a signed-out start.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { unsignedJwt } from '../../scripts/stack/util.mjs';
import { linkParams, logFileText, nextOutputLine, openLink, outputLines } from './lib/links.mjs';
import { EXE, startApp } from './lib/app.mjs';
import { forgetStoredMeetings } from './lib/meeting.mjs';
import { startAppOnStack } from './lib/stack_app.mjs';
import {
  LOGIN_PAGE,
  bodyText,
  button,
  click,
  handles,
  inWindow,
  pathname,
  signOut,
  signedInUid,
  waitForPage,
  waitForSignedInPage,
} from './lib/ui.mjs';

let stack;
let app;
let attackerUid;
// Every secret a link carried in this file: none may reach a log.
const secrets = new Set();

const ATTACKER = { sub: 'other-google-account', email: 'someone.else@tesmors.test', name: 'Someone Else' };
const PLANTED = 'Planted by the other account';

// A Google ID token of another account, as valid as the stand-in's own (issued for `nonce`).
function attackerToken(nonce) {
  const now = Math.floor(Date.now() / 1000);
  return unsignedJwt({
    iss: 'https://accounts.google.com', aud: stack.googleClientId, ...ATTACKER, email_verified: true, iat: now, exp: now + 3600, ...(nonce ? { nonce } : {}),
  });
}
// The other account's link as the web front-end's page carries it: the token alone.
function attackerTokenLink(nonce) {
  const token = attackerToken(nonce);
  secrets.add(token);
  return `tesmors://auth/callback#id_token=${encodeURIComponent(token)}`;
}
function attackerLink(state = JSON.stringify({ timestamp: Date.now(), csrf: 'a-guess' })) {
  const token = attackerToken();
  secrets.add(token);
  return `tesmors://auth/callback#id_token=${encodeURIComponent(token)}&state=${encodeURIComponent(state)}`;
}

// The raw nonce the window keeps for its Google sign-in under way (Google got its digest).
const keptRawNonce = () => app.execute('return (JSON.parse(sessionStorage.getItem("pending_sign_in") || "{}")).rawNonce ?? null');

// What the app decided about a sign-in link: one of these lines per link.
const OUTCOME = /\[AUTH\] (Ignoring|Signed in with|Sign-in callback failed)/;
const signInsOf = (sub) => stack.auth.idpSignIns.filter((s) => s.sub === sub).length;

async function expectIgnored(link, what) {
  const line = await nextOutputLine(app, OUTCOME, () => openLink(app, link), `the app's verdict on ${what}`);
  assert.match(line, /\[AUTH\] Ignoring /, `${what}: ${line}`);
}

// Starts a sign-in from the login page with the browser holding its callback; resolves the link.
async function heldSignIn(label) {
  await waitForPage(app, LOGIN_PAGE, label, 'the login page');
  stack.browser.clear();
  stack.browser.hold(true);
  await click(app, button(label));
  const visit = await app.waitFor(async () => stack.browser.visits().find((v) => v.held || v.error || v.status), 60000, 'the held callback');
  assert.ok(visit.held, JSON.stringify(visit));
  stack.browser.hold(false);
  for (const [key, value] of linkParams(visit.held)) if (['id_token', 'state', 'code'].includes(key)) secrets.add(value);
  return { link: visit.held, consent: new URL(visit.url) };
}

// The mini window, with a recorder of the "deep-link" events its page receives (kept in the
// storage both windows share, since its page may load anew).
async function openMiniWindow(settledPath) {
  assert.deepEqual(await app.invoke('create_mini_window', {}), { ok: true, value: null });
  const { mini } = await app.waitFor(async () => {
    const windows = await handles(app);
    return windows.mini ? windows : null;
  }, 20000, 'the mini window');
  await inWindow(app, mini, async () => {
    await app.waitFor(async () => (await app.execute('return location.pathname + location.search').catch(() => '')) === settledPath, 60000, `the mini window on ${settledPath}`);
    await app.executeAsync(`const done = arguments[0];
      localStorage.setItem('__miniDeepLinks', '[]');
      window.__APPSHELL__.event.listen('deep-link', (e) => {
        const seen = JSON.parse(localStorage.getItem('__miniDeepLinks') || '[]');
        localStorage.setItem('__miniDeepLinks', JSON.stringify([...seen, e.payload]));
      }).then(() => done(true));`);
  });
  return mini;
}
const miniDeepLinks = () => app.execute('return JSON.parse(localStorage.getItem("__miniDeepLinks") || "[]")');
async function closeMiniWindow() {
  await app.invoke('plugin:window|close', { label: 'miniWindow' });
  await app.waitFor(async () => (await handles(app)).count === 1, 10000, 'the mini window closed');
  await app.invoke('open_main_from_mini', {});
}

// The page console, from now on (the calendar code writes its diagnostics there).
const captureConsole = () =>
  app.execute(`window.__console = [];
    for (const level of ['log', 'info', 'warn', 'error']) {
      const write = console[level];
      console[level] = (...args) => { window.__console.push(args.map(String).join(' ')); write.apply(console, args); };
    }`);
const consoleLines = () => app.execute('return window.__console || []');

// A home of the file's own, so the app can be started again on it.
const home = mkdtempSync(path.join(process.env.TESMORS_TEST_TMP || os.tmpdir(), 'tesmors-links-'));

before(async () => {
  ({ stack, app } = await startAppOnStack({ home }));
  // The other account exists and has a meeting of its own.
  const other = await stack.auth.signInWithIdp(attackerToken(), 'google.com');
  attackerUid = other.localId;
  await stack.firestore.setDocument(`users/${attackerUid}/tesmors/planted`, {
    id: 'planted', name: PLANTED, emoji: '\u{1F4DD}', dateCreated: new Date(), durationInSeconds: 60, tesmorType: 'audioRecording',
  });
});
after(async () => {
  await app?.quit();
  await stack?.stop();
  rmSync(home, { recursive: true, force: true, maxRetries: 3 });
});

test('signed out, with no sign-in under way, another account\'s sign-in link is ignored', async () => {
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page');
  const before = signInsOf(ATTACKER.sub);
  await expectIgnored(attackerLink(), 'a link nobody asked for');
  assert.equal(signInsOf(ATTACKER.sub), before, 'the app signed in with the other account');
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page, still signed out');
});

test('during a sign-in, a link with another state or a token issued for another nonce (or for the raw nonce in place of its digest) is ignored; the sign-in\'s own link, the token alone as the web page sends it, signs in once, also with the mini window open', async () => {
  const { link, consent } = await heldSignIn('Sign in with Google');
  assert.deepEqual([...consent.searchParams.keys()], ['client_id', 'redirect_uri', 'response_type', 'scope', 'prompt', 'state', 'nonce']);
  assert.deepEqual([...linkParams(link).keys()], ['id_token'], 'the redirect page forwards the token alone');
  const idToken = linkParams(link).get('id_token');
  assert.equal(JSON.parse(Buffer.from(idToken.split('.')[1], 'base64url')).nonce, consent.searchParams.get('nonce'));
  // Google was sent the SHA-256 (hex) of a raw nonce that only this window keeps.
  const rawNonce = await keptRawNonce();
  assert.match(rawNonce ?? '', /^[A-Za-z0-9_-]{43}$/, 'no raw nonce kept for the sign-in');
  secrets.add(rawNonce);
  assert.equal(consent.searchParams.get('nonce'), createHash('sha256').update(rawNonce).digest('hex'));
  await waitForPage(app, LOGIN_PAGE, 'Authentication in Progress', 'the sign-in under way');

  const before = signInsOf(ATTACKER.sub);
  await expectIgnored(attackerLink(), 'a link with another state');
  await expectIgnored(attackerTokenLink('another-sign-ins-nonce'), 'a token alone, issued for another nonce');
  await expectIgnored(attackerTokenLink(), 'a token alone, issued with no nonce');
  await expectIgnored(attackerTokenLink(rawNonce), 'a token alone, carrying the raw nonce in place of its digest');
  assert.equal(signInsOf(ATTACKER.sub), before, 'the app signed in with the other account');
  await waitForPage(app, LOGIN_PAGE, 'Authentication in Progress', 'the sign-in still under way');

  // The mini window, left open from an earlier recording, stays on its own page signed out.
  await openMiniWindow('/mini-window?title=');
  const own = signInsOf(stack.google.account.sub);
  const signedIn = outputLines(app, /\[AUTH\] Signed in with/).length;
  const line = await nextOutputLine(app, OUTCOME, () => openLink(app, link), 'the sign-in');
  assert.match(line, /\[AUTH\] Signed in with google/);
  await waitForSignedInPage(app, '/tabs/home', 'the home page');
  assert.equal(signInsOf(stack.google.account.sub), own + 1, 'one link, one sign-in');
  assert.equal(outputLines(app, /\[AUTH\] Signed in with/).length, signedIn + 1);
  assert.deepEqual(await miniDeepLinks(), [], 'the mini window got the link too');
  await closeMiniWindow();
});

test('the same link opened again after the sign-in changes nothing', async () => {
  const [visit] = stack.browser.visits();
  const own = signInsOf(stack.google.account.sub);
  await expectIgnored(visit.held, 'the replayed link');
  assert.equal(signInsOf(stack.google.account.sub), own);
  await waitForSignedInPage(app, '/tabs/home', 'the home page');
});

test('signed in, another account\'s sign-in link leaves the user and their meetings as they were', async () => {
  const before = signInsOf(ATTACKER.sub);
  await expectIgnored(attackerLink(), 'a link while signed in');
  assert.equal(signInsOf(ATTACKER.sub), before, 'the app switched to the other account');
  await waitForSignedInPage(app, '/tabs/home', 'the home page');
  assert.equal((await bodyText(app)).includes(PLANTED), false, "the other account's meeting is listed");
});

test('a calendar code that this app did not ask for is not exchanged; its own consent is, once, with the mini window open', async () => {
  // A real code of the consent page, for the app's redirect page, in a link of someone else's.
  const redirect = `${stack.webUrl}/appshell-auth/gcal-callback`;
  const approved = await fetch(`${stack.googleAccountsUrl}/o/oauth2/approve`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ client_id: stack.googleClientId, redirect_uri: redirect, response_type: 'code', scope: 'https://www.googleapis.com/auth/calendar.readonly', email: ATTACKER.email }),
    redirect: 'manual',
  });
  const code = new URL(approved.headers.get('location')).searchParams.get('code');
  assert.ok(code);
  secrets.add(code);
  await captureConsole();
  await openLink(app, `tesmors://auth/gcal-callback?code=${encodeURIComponent(code)}&state=${encodeURIComponent(JSON.stringify({ timestamp: Date.now(), csrf: 'a-guess' }))}`);
  const exchanges = () => stack.server.requestsTo('/api/exchangeCodeForTokens').length;
  await app.waitFor(async () => exchanges() > 0 || (await consoleLines()).some((l) => l.startsWith('[CALENDAR] Ignoring')), 60000, 'the calendar link handled');
  assert.equal(exchanges(), 0, 'the code was exchanged');
  assert.equal((await consoleLines()).some((l) => l.includes(code)), false);

  await waitForPage(app, '/tabs/home', 'Connect Calendar', 'the home page without calendar access');
  stack.browser.clear();
  stack.browser.hold(true);
  await click(app, button('Connect Calendar'));
  const visit = await app.waitFor(async () => stack.browser.visits().find((v) => v.held || v.error || v.status), 60000, 'the held consent');
  stack.browser.hold(false);
  assert.ok(visit.held, JSON.stringify(visit));
  const consent = new URL(visit.url);
  assert.deepEqual([...consent.searchParams.keys()], [
    'client_id', 'redirect_uri', 'response_type', 'scope', 'prompt', 'login_hint', 'include_granted_scopes', 'access_type', 'state',
  ]);
  assert.equal(linkParams(visit.held).get('state'), consent.searchParams.get('state'));
  secrets.add(linkParams(visit.held).get('code'));

  await openMiniWindow('/mini-window?title=');
  await openLink(app, visit.held);
  const uid = await ownUid();
  await app.waitFor(async () => (await stack.firestore.getDocument(`users/${uid}`))?.calendar_tokens?.access_token, 60000, 'the calendar tokens stored');
  assert.equal(exchanges(), 1, 'one link, one exchange');
  assert.deepEqual(await miniDeepLinks(), [], 'the mini window got the link too');
  await closeMiniWindow();
});

// The signed-in user's uid (the Google and the Apple account are two users of the stack).
const ownUid = () => signedInUid(app);

const RECORDING_PATH = '/create-new-tesmor/recording';
const dataDir = () => path.join(app.home, '.local/share', 'orbena.korvel.tesmors.mac');
const micTracks = () => (existsSync(dataDir()) ? readdirSync(dataDir()).filter((n) => n.startsWith('mic-recording-') && n.endsWith('.wav')) : []);

test('a calendar consent that comes back during a recording is stored; the window stays on the recording page, recording', { skip: !process.env.PULSE_SERVER && 'PULSE_SERVER is not set' }, async () => {
  const uid = await ownUid();
  await stack.firestore.setDocument(`users/${uid}`, { calendar_tokens: null }, { merge: true });
  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
  await app.pageReady();
  await waitForPage(app, '/tabs/home', 'Connect Calendar', 'the home page without calendar access');
  stack.browser.clear();
  stack.browser.hold(true);
  await click(app, button('Connect Calendar'));
  const visit = await app.waitFor(async () => stack.browser.visits().find((v) => v.held || v.error || v.status), 60000, 'the held consent');
  stack.browser.hold(false);
  assert.ok(visit.held, JSON.stringify(visit));
  for (const [key, value] of linkParams(visit.held)) if (['state', 'code'].includes(key)) secrets.add(value);

  // A meeting starts before the consent comes back.
  await app.wd('POST', '/url', { url: `appshell://localhost${RECORDING_PATH}` });
  await app.pageReady();
  await app.waitFor(async () => micTracks().length === 1, 30000, 'the microphone track');
  const track = path.join(dataDir(), micTracks()[0]);
  try {
    await openLink(app, visit.held);
    await app.waitFor(async () => (await stack.firestore.getDocument(`users/${uid}`))?.calendar_tokens?.access_token, 60000, 'the calendar tokens stored');
    await waitForPage(app, RECORDING_PATH, 'Calendar access granted!', 'the recording page with the granted toast');
    const size = statSync(track).size;
    await app.waitFor(async () => statSync(track).size > size, 20000, 'the microphone track growing');
    assert.equal(await pathname(app), RECORDING_PATH);
    assert.equal((await app.invoke('get_timer_state')).value?.is_recording, true, 'the timer stopped');
  } finally {
    for (const cmd of ['stop_recording', 'stop_system_recording', 'stop_timer']) await app.invoke(cmd, {}).catch(() => {});
    // Nothing of this meeting is left for the next page to resume or process.
    await app.execute('localStorage.removeItem("recordingInProgress")').catch(() => {});
    await forgetStoredMeetings(app).catch(() => {});
    await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
    await app.pageReady();
  }
});

test('Apple sign-in through the consent page still lands on the home page', async () => {
  await signOut(app);
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Apple', 'the login page after sign-out');
  stack.browser.clear();
  const before = stack.auth.idpSignIns.filter((s) => s.providerId === 'apple.com').length;
  await click(app, button('Sign in with Apple'));
  await waitForSignedInPage(app, '/tabs/home', 'the home page after the Apple sign-in');
  assert.equal(stack.auth.idpSignIns.filter((s) => s.providerId === 'apple.com').length, before + 1);
  const [visit] = stack.browser.visits();
  assert.match(visit.handedOff, /^tesmors:\/\/auth\/apple-callback#/);
  for (const [key, value] of linkParams(visit.handedOff)) if (['id_token', 'state', 'code'].includes(key)) secrets.add(value);
  const state = JSON.parse(new URL(visit.url).searchParams.get('state'));
  assert.deepEqual(Object.keys(state), ['timestamp', 'csrf']);
  assert.deepEqual([...linkParams(visit.handedOff).keys()], ['id_token', 'code'], 'the redirect page forwards the token and the code');
});

test('the Apple finalize page completes a sign-in from a signed-out start', async () => {
  await signOut(app);
  const { link } = await heldSignIn('Sign in with Apple');
  const before = stack.auth.idpSignIns.filter((s) => s.providerId === 'apple.com').length;
  await app.wd('POST', '/url', { url: `appshell://localhost/appshell-auth/apple-dev-finalize#${link.split('#')[1]}` });
  await waitForSignedInPage(app, '/tabs/home', 'the home page after the finalize page');
  assert.equal(stack.auth.idpSignIns.filter((s) => s.providerId === 'apple.com').length, before + 1);
  assert.equal(await pathname(app), '/tabs/home');
});

test('a calendar consent that comes back after a restart of the app is still exchanged', async () => {
  const uid = await ownUid();
  await stack.firestore.setDocument(`users/${uid}`, { calendar_tokens: null }, { merge: true });
  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
  await app.pageReady();
  await waitForPage(app, '/tabs/home', 'Connect Calendar', 'the home page without calendar access');
  stack.browser.clear();
  stack.browser.hold(true);
  await click(app, button('Connect Calendar'));
  const visit = await app.waitFor(async () => stack.browser.visits().find((v) => v.held || v.error || v.status), 60000, 'the held consent');
  stack.browser.hold(false);
  assert.ok(visit.held, JSON.stringify(visit));
  for (const [key, value] of linkParams(visit.held)) if (['state', 'code'].includes(key)) secrets.add(value);

  // The app is closed and started again before the browser comes back.
  await app.quit();
  app = await startApp({ home });
  stack.browser.register(app.env, { appExe: EXE });
  await waitForSignedInPage(app, '/tabs/home', 'the home page after the restart');
  await openLink(app, visit.held);
  await app.waitFor(async () => (await stack.firestore.getDocument(`users/${uid}`))?.calendar_tokens?.access_token, 60000, 'the calendar tokens stored');
  await waitForPage(app, '/tabs/home', 'Calendar access granted!', 'the home page with the granted toast');
});

test('the callback of a sign-in that came back after the time limit is refused with an error toast', async () => {
  await signOut(app);
  const { link } = await heldSignIn('Sign in with Google');
  // As if the browser took eleven minutes.
  await app.execute(`const record = JSON.parse(sessionStorage.getItem('pending_sign_in'));
    record.startedAt -= 11 * 60 * 1000;
    sessionStorage.setItem('pending_sign_in', JSON.stringify(record));`);
  const own = signInsOf(stack.google.account.sub);
  await expectIgnored(link, 'the late callback');
  await waitForPage(app, LOGIN_PAGE, 'The sign-in took too long', 'the error toast on the login page');
  assert.equal(signInsOf(stack.google.account.sub), own, 'the late callback signed in');
  // A link nobody asked for stays silent, even with the expired sign-in remembered.
  await expectIgnored(attackerLink(), 'a link with another state');
  assert.ok((await bodyText(app)).split("The sign-in took too long").length - 1 <= 1, 'a second toast for a link nobody asked for');
});

test('no token, state or code of any link reached the output or the log file', async () => {
  const logs = logFileText(app.home);
  assert.ok(logs.includes('[AUTH] Ignoring '), 'the ignored links are not in the log file');
  for (const secret of secrets) {
    for (const form of [secret, encodeURIComponent(secret)]) {
      assert.equal(app.output().includes(form), false, 'a secret reached the output');
      assert.equal(logs.includes(form), false, 'a secret reached the log file');
    }
  }
});
