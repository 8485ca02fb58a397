// The login screen on the user's road, on the local stack: "Sign in with Google" opens the
// consent page in the default browser (the stack's test browser), whose redirect brings the
// ID token back as a tesmors:// link; the app signs in, opens the home page, keeps the user
// over a reload, and after sign-out (which leaves no calendar tokens in the store and no home
// list on the machine) sends /tabs/home to the login page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { startAppOnStack } from './lib/stack_app.mjs';
import {
  LOGIN_PAGE, button, click, handles, inWindow, signOut, waitForPage, waitForSignedInPage,
} from './lib/ui.mjs';

let stack;
let app;

before(async () => {
  ({ stack, app } = await startAppOnStack());
});
after(async () => {
  await app?.quit();
  await stack?.stop();
});

const pathAndQuery = () => app.execute('return location.pathname + location.search');
const keptHomeList = () => app.execute('return localStorage.getItem("lastTesmorsList")');
const CALENDAR_TOKENS = { access_token: 'calendar-access', refresh_token: 'calendar-refresh' };

// Texts that ever showed in the page since the call (survives client-side navigation).
async function watchTexts(texts) {
  await app.execute(
    `window.__seen = {};
     const texts = arguments[0];
     const look = () => { const t = document.body.innerText; for (const x of texts) if (t.includes(x)) window.__seen[x] = true; };
     look();
     new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });`,
    [texts],
  );
}
const seen = (text) => app.execute('return !!(window.__seen && window.__seen[arguments[0]])', [text]);

function logFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    const info = statSync(full, { throwIfNoEntry: false });
    if (info?.isDirectory()) out.push(...logFiles(full));
    else if (name.endsWith('.log')) out.push(full);
  }
  return out;
}

test('Google sign-in through the browser, home, reload, sign-out', async () => {
  // A signed-out start ends on the login page.
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page');

  await watchTexts(['Authentication in Progress', 'Successfully signed in!']);
  await click(app, button('Sign in with Google'));

  const [url] = await app.waitFor(async () => (stack.browser.urls().length ? stack.browser.urls() : null), 30000, 'the browser');
  const consent = new URL(url);
  assert.equal(`${consent.origin}${consent.pathname}`, `${stack.googleAccountsUrl}/o/oauth2/auth`);
  assert.deepEqual([...consent.searchParams.keys()], ['client_id', 'redirect_uri', 'response_type', 'scope', 'prompt', 'state', 'nonce']);
  assert.equal(consent.searchParams.get('redirect_uri'), `${stack.webUrl}/appshell-auth/callback`);
  // Google gets a digest; the front takes the token only with the raw nonce of it, as Firebase does.
  assert.match(consent.searchParams.get('nonce'), /^[0-9a-f]{64}$/);
  await app.waitFor(() => seen('Authentication in Progress'), 10000, '"Authentication in Progress"');

  await app.waitFor(() => seen('Successfully signed in!'), 60000, '"Successfully signed in!"');
  await waitForSignedInPage(app, '/tabs/home', 'the home page');
  const link = stack.browser.visits()[0].handedOff;
  // The token alone, as the web front-end's redirect page sends it, issued with the digest sent.
  assert.match(link, /^tesmors:\/\/auth\/callback#id_token=[^&]+$/);
  const claims = JSON.parse(Buffer.from(new URLSearchParams(link.split('#')[1]).get('id_token').split('.')[1], 'base64url'));
  assert.equal(claims.nonce, consent.searchParams.get('nonce'));
  assert.deepEqual(stack.auth.idpSignIns.map((s) => s.providerId), ['google.com'], 'one sign-in reached the service');

  // A new user: the document store holds their address.
  const [uid] = await app.waitFor(async () => {
    const ids = await stack.firestore.listDocumentIds('users');
    return ids.length ? ids : null;
  }, 20000, 'the user document');
  const userDoc = await app.waitFor(() => stack.firestore.getDocument(`users/${uid}`), 20000, 'users/{uid}');
  assert.equal(userDoc.email, stack.google.account.email);

  // A full reload keeps the user.
  await app.wd('POST', '/refresh', {});
  await app.pageReady();
  await waitForSignedInPage(app, '/tabs/home', 'the home page after a reload');
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.equal(await pathAndQuery(), '/tabs/home');

  // Signed out, nothing of the user is left: no calendar tokens in the store by the time the
  // login page shows, no home list on this machine; the home page sends to the login page.
  await stack.firestore.setDocument(`users/${uid}`, { calendar_tokens: CALENDAR_TOKENS }, { merge: true });
  await app.waitFor(async () => (await keptHomeList()) !== null, 20000, 'the home list kept on this machine');
  await signOut(app);
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page after sign-out');
  assert.equal((await stack.firestore.getDocument(`users/${uid}`)).calendar_tokens, null, 'the calendar tokens are still stored');
  assert.equal(await keptHomeList(), null, 'the home list is still kept after the sign-out');
  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page from /tabs/home');

  // The sign-in's diagnostics reached the log file, without the token.
  const token = new URLSearchParams(link.split('#')[1]).get('id_token');
  const logs = logFiles(app.home).map((file) => readFileSync(file, 'utf8')).join('\n');
  assert.ok(logs.includes('[AUTH] '), 'no sign-in diagnostics in the log file');
  assert.ok(logs.includes('Received deep link: tesmors://auth/callback'), 'no deep-link line in the log file');
  assert.equal(logs.includes(token), false, 'the ID token reached the log file');
  assert.equal(logs.includes('id_token'), false, "the link's fragment reached the log file");
  assert.equal(app.output().includes(token), false, 'the ID token reached the output');
});

test('with the store\'s writes held, Sign Out still ends within its wait; the clear stays kept and goes at the next sign-in', async () => {
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page');
  await click(app, button('Sign in with Google'));
  await waitForSignedInPage(app, '/tabs/home', 'the home page');
  const [uid] = await stack.firestore.listDocumentIds('users');
  await stack.firestore.setDocument(`users/${uid}`, { calendar_tokens: CALENDAR_TOKENS }, { merge: true });

  const release = stack.holdFirestoreWrites();
  try {
    await signOut(app);
    const clicked = Date.now();
    await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page after sign-out');
    const took = Date.now() - clicked;
    // The wait is 3 s; the rest is a margin for a loaded machine.
    assert.ok(took < 8000, `Sign Out took ${took} ms with the store's writes held`);
    assert.deepEqual((await stack.firestore.getDocument(`users/${uid}`)).calendar_tokens, CALENDAR_TOKENS);
    const kept = await app.execute('return localStorage.getItem("pendingStoreWrites")');
    assert.match(kept ?? '', new RegExp(`"users/${uid}":\\{[^}]*"op":"update"[^}]*"calendar_tokens":null`), 'the clear is not kept');
  } finally {
    release();
  }
  // The user's next sign-in sends what was kept.
  await click(app, button('Sign in with Google'));
  await waitForSignedInPage(app, '/tabs/home', 'the home page, signed in again');
  await app.waitFor(async () => (await stack.firestore.getDocument(`users/${uid}`)).calendar_tokens === null, 30000, 'the kept clear stored');
  await signOut(app);
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page, signed out again');
});

// Firebase reads its usage header from IndexedDB before each sign-in request. WebKit now and
// then leaves an IndexedDB open unanswered after a page load; here the mini window holds the
// header's database open and asks for an upgrade it never lets through, so every later open
// of that database waits. The sign-in must still land on home, not fail as a network error
// after 30 s.
test('a sign-in whose IndexedDB never answers still lands on the home page', async () => {
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page');
  assert.deepEqual(await app.invoke('create_mini_window', {}), { ok: true, value: null });
  const { mini } = await app.waitFor(async () => {
    const windows = await handles(app);
    return windows.mini ? windows : null;
  }, 20000, 'the mini window');
  const held = await inWindow(app, mini, async () => {
    await app.waitFor(async () => (await app.execute('return location.pathname').catch(() => '')) === '/mini-window', 60000, 'the mini window page');
    return app.executeAsync(`
      const done = arguments[0];
      const name = 'firebase-heartbeat-database';
      const open = indexedDB.open(name, 1);
      open.onupgradeneeded = () => open.result.createObjectStore('firebase-heartbeat-store');
      open.onerror = () => done('open failed');
      open.onsuccess = () => {
        window.__heldOpen = open.result; // never closed, not even when asked to
        const upgrade = indexedDB.open(name, 2);
        window.__heldUpgrade = upgrade;
        upgrade.onupgradeneeded = () => done('upgrade went through');
        upgrade.onerror = () => done('upgrade failed');
        setTimeout(() => done('held'), 2000);
      };`);
  });
  assert.equal(held, 'held');

  // The main window's next page opens the database afresh, behind the held upgrade.
  await app.wd('POST', '/refresh', {});
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page after a reload');
  const opened = await app.executeAsync(`
    const done = arguments[0];
    const open = indexedDB.open('firebase-heartbeat-database', 1);
    open.onsuccess = () => { open.result.close(); done('answered'); };
    open.onerror = () => done('answered');
    setTimeout(() => done('waiting'), 2000);`);
  assert.equal(opened, 'waiting', 'the held upgrade did not hold the database');

  await click(app, button('Sign in with Google'));
  await waitForSignedInPage(app, '/tabs/home', 'the home page after sign-in', 25000);
});
