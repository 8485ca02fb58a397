// The home page on the user's road, on the local stack: signed in, a tesmor written to the
// document store shows up without a reload (one with an empty name does not); "Connect Calendar"
// opens the consent in the browser, whose code comes back as a tesmors:// link that the server
// exchanges; the calendar's meetings are listed, the user menu names the user and offers the
// settings, and Start on a meeting that is due opens the recording page with its title.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startAppOnStack } from './lib/stack_app.mjs';
import { bodyText, button, click, find, pathname, signInWithGoogle, waitForPage } from './lib/ui.mjs';

let stack;
let app;
before(async () => {
  ({ stack, app } = await startAppOnStack());
});
after(async () => {
  await app?.quit();
  await stack?.stop();
});

// Texts that ever showed since the call, through client-side navigation (toasts come and go).
const watchTexts = (texts) =>
  app.execute(
    `window.__seen = window.__seen || {};
     const texts = arguments[0];
     const look = () => { const t = document.body.innerText; for (const x of texts) if (t.includes(x)) window.__seen[x] = true; };
     look();
     new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });`,
    [texts],
  );
const seen = (text) => app.execute('return !!(window.__seen && window.__seen[arguments[0]])', [text]);
const links = () =>
  app.execute(`return [...document.querySelectorAll('a[aria-label^="Open meeting: "]')].map((a) => [a.getAttribute('aria-label'), a.getAttribute('href')])`);
const rowText = (summary) =>
  app.execute(
    `const row = [...document.querySelectorAll('[data-event-id]')].find((r) => r.textContent.includes(arguments[0]));
     return row ? row.innerText : null;`,
    [summary],
  );

const DUE = 'Quick standup (local stand-in event)';
const LATER = 'Team sync (local stand-in event)';

test('home: live tesmors, calendar connect through the browser, meetings, user menu, Start', async () => {
  const uid = await signInWithGoogle(app, stack);
  await waitForPage(app, '/tabs/home', 'Connect your Google Calendar to see upcoming meetings', 'the home page without calendar access');

  // Written by someone else (the server, another window): listed without a reload.
  const now = new Date();
  await stack.firestore.setDocument(`users/${uid}/tesmors/t-live`, {
    id: 't-live', name: 'Live planning notes', emoji: '\u{1F4DD}', dateCreated: now, durationInSeconds: 120, tesmorType: 'audioRecording',
  });
  await stack.firestore.setDocument(`users/${uid}/tesmors/t-unnamed`, {
    id: 't-unnamed', name: '', emoji: '\u{1F4DD}', dateCreated: now, durationInSeconds: 0, tesmorType: 'audioRecording',
  });
  await app.waitFor(async () => (await links()).length > 0, 20000, 'the live tesmor');
  await new Promise((r) => setTimeout(r, 1000));
  assert.deepEqual(await links(), [['Open meeting: Live planning notes', '/tesmor/detail?id=t-live']]);
  assert.ok((await bodyText(app)).includes('EARLIER TODAY'));

  // Calendar consent: the browser follows it, the gcal link comes back, the server exchanges the code.
  await watchTexts(['Calendar access granted!']);
  stack.browser.clear();
  await click(app, button('Connect Calendar'));
  const [url] = await app.waitFor(async () => (stack.browser.urls().length ? stack.browser.urls() : null), 30000, 'the consent in the browser');
  const consent = new URL(url);
  assert.equal(`${consent.origin}${consent.pathname}`, `${stack.googleAccountsUrl}/o/oauth2/auth`);
  assert.deepEqual([...consent.searchParams.keys()], [
    'client_id', 'redirect_uri', 'response_type', 'scope', 'prompt', 'login_hint', 'include_granted_scopes', 'access_type', 'state',
  ]);
  assert.equal(consent.searchParams.get('scope'), 'https://www.googleapis.com/auth/calendar.readonly');
  assert.equal(consent.searchParams.get('login_hint'), stack.google.account.email);

  await app.waitFor(() => seen('Calendar access granted!'), 60000, '"Calendar access granted!"');
  const handedOff = stack.browser.visits()[0].handedOff;
  assert.match(handedOff, /^tesmors:\/\/auth\/gcal-callback\?code=[^&]+&state=/);
  const [exchange] = stack.server.requestsTo('/api/exchangeCodeForTokens');
  const sent = typeof exchange.body === 'string' ? JSON.parse(exchange.body) : exchange.body;
  assert.equal(sent.code, new URL(handedOff.replace('tesmors://', 'http://x/')).searchParams.get('code'));
  assert.equal(sent.redirect_uri, `${stack.webUrl}/appshell-auth/gcal-callback`);
  const userDoc = await stack.firestore.getDocument(`users/${uid}`);
  assert.ok(userDoc.calendar_tokens?.access_token && userDoc.calendar_tokens?.refresh_token, 'tokens in the user document');
  assert.ok(userDoc.calendar_tokens.expires_at instanceof Date);

  // The meetings: the due one offers Start, a later one counts down.
  await app.waitFor(async () => (await rowText(DUE)) !== null, 30000, 'the upcoming meetings');
  assert.equal(await pathname(app), '/tabs/home');
  assert.match(await rowText(DUE), /\d{1,2}:\d{2} [AP]M[\s\S]*Start/);
  assert.match(await rowText(LATER), /In (29|30) mins/);
  const asked = stack.google.calendarRequests.filter((r) => r.path === '/calendar/v3/calendars/primary/events');
  assert.ok(asked.length > 0 && asked.every((r) => ['5', '10'].includes(r.query.maxResults)), JSON.stringify(asked));
  assert.ok(asked.some((r) => r.query.maxResults === '5'), 'the home page asks for 5');

  // The user menu names the account and offers the settings.
  await click(app, 'button[aria-label="Open user menu"]');
  await find(app, `//*[@role="menu"]//*[contains(., ${JSON.stringify(stack.google.account.email)})]`);
  await find(app, '//*[@role="menuitem"][normalize-space(.)="Settings"]');
  await app.wd('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }],
  });
  await app.waitFor(async () => !(await app.execute('return !!document.querySelector(\'[role="menu"]\')')), 10000, 'the menu to close');

  // Start records the meeting under its title.
  await click(app, `//*[@data-event-id="local-due"]//button[normalize-space(.)="Start"]`);
  await app.waitFor(async () => (await pathname(app).catch(() => '')) === '/create-new-tesmor/recording', 30000, 'the recording page');
  const title = await find(app, 'input[aria-label="Title"]');
  await app.waitFor(async () => (await app.execute('return arguments[0].value', [{ 'element-6066-11e4-a52e-4f735466cecf': title }])) === DUE, 20000, 'the meeting title');
});
