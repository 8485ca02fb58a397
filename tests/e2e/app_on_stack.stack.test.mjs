// The app against the local stack. A local Google sign-in, started as the app starts it (the opener plug-in opens the consent
// page in the default browser), comes back to the running app as a "deep-link" event whose ID
// token the Auth emulator accepts. The browser is the stack's test handler, registered
// through the desktop's URL handlers; it hands the tesmors:// link to the system. The
// updater reaches the stack's HTTPS manifest with the CA and key the local build trusts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startAppOnStack } from './lib/stack_app.mjs';

let stack;
let app;

before(async () => {
  ({ stack, app } = await startAppOnStack());
  await app.executeAsync(`const done = arguments[0];
    window.__links = [];
    window.__APPSHELL__.event.listen('deep-link', (e) => window.__links.push(e.payload)).then(() => done(true));`);
});
after(async () => {
  await app?.quit();
  await stack?.stop();
});

test('a Google sign-in through the opener reaches the app with a token the Auth emulator accepts', async () => {
  const redirect = `${stack.webUrl}/appshell-auth/callback`;
  const state = JSON.stringify({ timestamp: Date.now(), csrf: 'test-state' });
  const rawNonce = 'test-nonce';
  const digest = createHash('sha256').update(rawNonce).digest('hex');
  const url =
    `${stack.googleAccountsUrl}/o/oauth2/auth?client_id=${stack.googleClientId}` +
    `&redirect_uri=${encodeURIComponent(redirect)}&response_type=id_token&scope=email%20profile&prompt=select_account` +
    `&state=${encodeURIComponent(state)}&nonce=${digest}`;
  assert.deepEqual(await app.invoke('plugin:opener|open_url', { url }), { ok: true, value: null });

  const [link] = await app.waitFor(async () => {
    const links = await app.execute('return window.__links.slice()');
    return links.length ? links : null;
  }, 60000, 'the deep-link event');
  assert.match(link, /^tesmors:\/\/auth\/callback#id_token=[^&]+$/);
  assert.deepEqual(stack.browser.urls(), [url]);
  assert.equal(stack.browser.visits()[0].handedOff, link);

  // The web page forwards the token alone; the consent page put the nonce into it, as Google does.
  const answer = new URLSearchParams(link.split('#')[1]);
  const idToken = answer.get('id_token');
  assert.equal(JSON.parse(Buffer.from(idToken.split('.')[1], 'base64url')).nonce, digest);
  const signedIn = await stack.auth.signInWithIdp(idToken, 'google.com', rawNonce);
  assert.equal(signedIn.email, stack.google.account.email);
  assert.ok(signedIn.idToken);
  // The app logged the link without its fragment.
  assert.ok(app.output().includes('Received deep link: tesmors://auth/callback'), app.output());
  assert.equal(app.output().includes(idToken), false, 'the token reached the output');
});

test('the updater checks the stack\'s HTTPS manifest, trusting the stack\'s CA and key', async () => {
  // The stack offers the running version until a release is published.
  assert.deepEqual(await app.invoke('plugin:updater|check'), { ok: true, value: null });
  stack.updates.publish({ version: '99.0.0', bytes: Buffer.from('#!/bin/sh\nexit 0\n'), notes: 'local release' });
  const found = await app.invoke('plugin:updater|check');
  assert.equal(found.ok, true, JSON.stringify(found));
  assert.equal(found.value.version, '99.0.0');
  assert.equal(found.value.body, 'local release');
  stack.updates.reset();
});
