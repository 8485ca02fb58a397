// The login screen on the user's road, on the local stack: "Sign in with Google" opens the
// consent page in the default browser (the stack's test browser), whose redirect brings the
// ID token back as a tesmors:// link; the app signs in, opens the home page, keeps the user
// over a reload, and after sign-out sends /tabs/home to the login page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { startApp, EXE } from './lib/app.mjs';

// The local service stack; until it is part of the tree there is nothing to sign in against.
const STACK_MODULE = new URL('../../scripts/stack/stack.mjs', import.meta.url);
const haveStack = existsSync(STACK_MODULE);

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

let stack;
let app;

before(async () => {
  if (!haveStack) return;
  const { start } = await import(STACK_MODULE.href);
  stack = await start();
  app = await startApp();
  stack.browser.register(app.env, { appExe: EXE });
});
after(async () => {
  await app?.quit();
  await stack?.stop();
});

const pathAndQuery = () => app.execute('return location.pathname + location.search');
const bodyText = () => app.execute('return document.body ? document.body.innerText : ""');

async function clickButton(label) {
  const found = await app.wd('POST', '/element', {
    using: 'xpath',
    value: `//button[normalize-space(.)=${JSON.stringify(label)}]`,
  });
  await app.wd('POST', `/element/${found[ELEMENT]}/click`, {});
}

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
// Waits until the window shows `address` with `text` on it; a time-out names what it showed.
async function waitForPage(address, text, what) {
  let last = [];
  try {
    await app.waitFor(async () => {
      try {
        last = [await pathAndQuery(), await bodyText()];
      } catch {
        return false; // a page load under way
      }
      return last[0] === address && last[1].includes(text);
    }, 60000, what);
  } catch (error) {
    throw new Error(`${error.message}; the window showed ${last[0]}: ${JSON.stringify(last[1]?.slice(0, 300))}`);
  }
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

test('Google sign-in through the browser, home, reload, sign-out', { skip: !haveStack && 'no local service stack' }, async () => {
  // A signed-out start ends on the login page.
  await waitForPage('/auth/login?from=%2Fauth%2Flogin', 'Sign in with Google', 'the login page');

  await watchTexts(['Authentication in Progress', 'Successfully signed in!']);
  await clickButton('Sign in with Google');

  const [url] = await app.waitFor(async () => (stack.browser.urls().length ? stack.browser.urls() : null), 30000, 'the browser');
  const consent = new URL(url);
  assert.equal(`${consent.origin}${consent.pathname}`, `${stack.googleAccountsUrl}/o/oauth2/auth`);
  assert.deepEqual([...consent.searchParams.keys()], ['client_id', 'redirect_uri', 'response_type', 'scope', 'prompt']);
  assert.equal(consent.searchParams.get('redirect_uri'), `${stack.webUrl}/appshell-auth/callback`);
  await app.waitFor(() => seen('Authentication in Progress'), 10000, '"Authentication in Progress"');

  await app.waitFor(() => seen('Successfully signed in!'), 60000, '"Successfully signed in!"');
  await waitForPage('/tabs/home', 'Upcoming', 'the home page');
  const link = stack.browser.visits()[0].handedOff;
  assert.match(link, /^tesmors:\/\/auth\/callback#id_token=[^&]+$/);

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
  await waitForPage('/tabs/home', 'Upcoming', 'the home page after a reload');
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.equal(await pathAndQuery(), '/tabs/home');

  // Signed out from the settings, which the user menu leads to, /tabs/home sends the user to the login page.
  const clickXPath = async (value) => {
    const found = await app.wd('POST', '/element', { using: 'xpath', value });
    await app.wd('POST', `/element/${found[ELEMENT]}/click`, {});
  };
  await clickXPath('//button[@aria-label="Open user menu"]');
  await app.waitFor(() => app.execute(`return !!document.querySelector('[role="menuitem"]')`), 10000, 'the user menu');
  await clickXPath('//*[@role="menuitem"][normalize-space(.)="Settings"]');
  await waitForPage('/tabs/settings', 'Sign out from your account', 'the settings page');
  await clickButton('Sign Out');
  await waitForPage('/auth/login?from=%2Fauth%2Flogin', 'Sign in with Google', 'the login page after sign-out');
  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
  await waitForPage('/auth/login?from=%2Fauth%2Flogin', 'Sign in with Google', 'the login page from /tabs/home');

  // The sign-in's diagnostics reached the log file, without the token.
  const token = new URLSearchParams(link.split('#')[1]).get('id_token');
  const logs = logFiles(app.home).map((file) => readFileSync(file, 'utf8')).join('\n');
  assert.ok(logs.includes('[AUTH] '), 'no sign-in diagnostics in the log file');
  assert.ok(logs.includes('Received deep link: tesmors://auth/callback'), 'no deep-link line in the log file');
  assert.equal(logs.includes(token), false, 'the ID token reached the log file');
  assert.equal(logs.includes('id_token'), false, "the link's fragment reached the log file");
  assert.equal(app.output().includes(token), false, 'the ID token reached the output');
});
