// The sign-in state that both windows share, on the local stack: a mini window's start never
// signs the main window out of a running meeting nor lands in its Back history, and a sign-out
// or an account deletion in the main window sticks, with the mini window open beside it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { freshCase } from './lib/meeting.mjs';
import { startAppOnStack } from './lib/stack_app.mjs';
import {
  LOGIN_PAGE, bodyText, button, click, clickInPage, find, handles, inWindow, pathname, signInWithGoogle, signOut,
  sleep, visibility, waitForPage, waitForSignedInPage,
} from './lib/ui.mjs';

const haveServer = !!process.env.PULSE_SERVER;
const RECORDING = '/create-new-tesmor/recording';

let stack;
let app;
before(async () => {
  if (!haveServer) return;
  ({ stack, app } = await startAppOnStack());
});
after(async () => {
  await app?.quit();
  await stack?.stop();
});

// Keeps, in the window's session storage (it survives the window's page loads), every change
// another window makes to Firebase's signed-in user in the shared local storage.
const watchSignInChanges = (a) => a.execute(`
  sessionStorage.setItem('signInChanges', '[]');
  addEventListener('storage', (e) => {
    if (!(e.key || '').startsWith('firebase:authUser:')) return;
    const seen = JSON.parse(sessionStorage.getItem('signInChanges'));
    seen.push(e.newValue === null ? 'removed' : 'written');
    sessionStorage.setItem('signInChanges', JSON.stringify(seen));
  });`);
const signInChanges = (a) => a.execute(`return JSON.parse(sessionStorage.getItem('signInChanges'))`);

// A copy of the signed-in user in the IndexedDB database where earlier builds kept it, as a
// window start of those builds could leave it behind.
const leaveUserInIndexedDB = (a) => a.executeAsync(`
  const done = arguments[0];
  const key = Object.keys(localStorage).find((k) => k.startsWith('firebase:authUser:'));
  setTimeout(() => done('IndexedDB did not answer'), 10000);
  const open = indexedDB.open('firebaseLocalStorageDb', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('firebaseLocalStorage', { keyPath: 'fbase_key' });
  open.onerror = () => done('open failed');
  open.onsuccess = () => {
    const tx = open.result.transaction('firebaseLocalStorage', 'readwrite');
    tx.objectStore('firebaseLocalStorage').put({ fbase_key: key, value: JSON.parse(localStorage.getItem(key)) });
    tx.oncomplete = () => { open.result.close(); done(key ? 'kept' : 'no user'); };
    tx.onerror = () => done('write failed');
  };`);

/** The login page with its buttons, still there a moment later (no "Redirecting to app..."). */
async function staysSignedOut(a, what) {
  await waitForPage(a, LOGIN_PAGE, 'Sign in with Google', what);
  await sleep(2000);
  assert.equal(await a.execute('return location.pathname + location.search'), LOGIN_PAGE, `${what}: left the login page`);
  assert.ok((await bodyText(a)).includes('Sign in with Google'), `${what}: ${await bodyText(a)}`);
}

test('a mini window starting beside a running meeting leaves the main window signed in on it', { skip: !haveServer && 'PULSE_SERVER is not set' }, async () => {
  await signInWithGoogle(app, stack);
  await app.wd('POST', '/url', { url: `appshell://localhost${RECORDING}` });
  await waitForSignedInPage(app, RECORDING, 'the recording page');
  await app.waitFor(async () => (await app.execute('return localStorage.getItem("recordingInProgress")')) === 'true'
    && (await app.invoke('get_timer_state')).value?.is_recording, 20000, 'the meeting to run');
  await watchSignInChanges(app);

  await clickInPage(app, '//button[@aria-label="Collapse"]');
  await app.waitFor(async () => (await visibility(app)) === 'hidden', 10000, 'main hidden');
  const { main, mini } = await app.waitFor(async () => { const h = await handles(app); return h.count === 2 ? h : null; }, 10000, 'the mini window');

  // Each load of the mini window is a window start with its own sign-in context.
  for (let load = 1; load <= 3; load++) {
    await inWindow(app, mini, async () => {
      if (load > 1) await app.wd('POST', '/refresh', {});
      await app.pageReady();
      await app.waitFor(async () => /\d\d:\d\d\s*elapsed/.test(await bodyText(app)), 20000, `the meeting in the mini window (load ${load})`);
    });
    // The other window's start has settled; what it did to the main window shows by now.
    await sleep(1500);
    assert.equal(await pathname(app), RECORDING, `the main window left the meeting (mini window load ${load})`);
    assert.deepEqual(await signInChanges(app), [], `the mini window's start changed the signed-in user (load ${load})`);
  }
  assert.equal((await app.invoke('get_timer_state')).value?.is_recording, true);

  await inWindow(app, mini, () => clickInPage(app, '//button[contains(., "Open in Tesmors")]'));
  await app.waitFor(async () => (await visibility(app)) === 'visible', 10000, 'main shown');
  assert.equal(await pathname(app), RECORDING);
  const history = JSON.parse(await app.execute('return localStorage.getItem("navigationHistory")'));
  assert.ok(!history.includes('/mini-window'), `the Back history holds the mini window: ${history}`);
  assert.equal(history.at(-1), RECORDING);
  assert.equal(main, await app.wd('GET', '/window'));
});

test('Sign Out and Delete Account stick, with the mini window open beside the main one', { skip: !haveServer && 'PULSE_SERVER is not set' }, async () => {
  // Signed in on the home page, the meeting of the case before no longer recorded.
  await freshCase(app, stack);
  if ((await handles(app)).count < 2) await app.invoke('create_mini_window', {});
  await app.invoke('open_main_from_mini', {});
  const { mini } = await handles(app);
  assert.equal(await leaveUserInIndexedDB(app), 'kept');
  await signOut(app);
  await staysSignedOut(app, 'the login page after Sign Out');
  await app.wd('POST', '/refresh', {});
  await staysSignedOut(app, 'the login page after a reload');
  assert.equal(await inWindow(app, mini, () => pathname(app)), '/mini-window', 'the mini window was sent away');

  const uid = await signInWithGoogle(app, stack);
  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/settings' });
  await waitForSignedInPage(app, '/tabs/settings', 'the settings page');
  await click(app, button('Delete'));
  await find(app, "//*[@role='alertdialog']");
  await click(app, "//*[@role='alertdialog']//button[normalize-space(.)='Delete Account']");
  try {
    await waitForPage(app, LOGIN_PAGE, 'Account deleted', 'the login page with its message');
  } catch (error) {
    // What the settings page said last: its toasts sit at the end of the page.
    throw new Error(`${error.message}; it ended with ${JSON.stringify((await bodyText(app)).slice(-400))}`);
  }
  assert.equal(await stack.firestore.getDocument(`users/${uid}`), null);
  await app.wd('POST', '/refresh', {});
  await staysSignedOut(app, 'the login page after the deletion and a reload');
});
