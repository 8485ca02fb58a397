// The settings page on the user's road, signed in on the local stack: the legal links open in
// the default browser (the stack's test browser), and deleting the account removes the user's
// documents and sign-in account from the emulators and ends on the login page; with the store's
// reads refused it deletes nothing and says so; Sign Out still signs out while the store takes no
// write.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { appVersion } from '../../scripts/stack/updates.mjs';
import { startAppOnStack } from './lib/stack_app.mjs';
import { freshCase } from './lib/meeting.mjs';
import { LOGIN_PAGE, bodyText, button, click, find, waitForPage } from './lib/ui.mjs';

let stack;
let app;
let uid;

before(async () => {
  ({ stack, app } = await startAppOnStack());
});
// Each case on the settings page, signed in (again, after the deletion).
beforeEach(async () => {
  uid = await freshCase(app, stack);
  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/settings' });
  await waitForPage(app, '/tabs/settings', 'Language Settings', 'the settings page');
});
after(async () => {
  await app?.quit();
  await stack?.stop();
});

async function authUserExists(id) {
  const response = await fetch(
    `http://${stack.emulators.auth}/identitytoolkit.googleapis.com/v1/projects/${stack.projectId}/accounts:lookup`,
    {
      method: 'POST',
      headers: { Authorization: 'Bearer owner', 'Content-Type': 'application/json' },
      body: JSON.stringify({ localId: [id] }),
    },
  );
  const body = await response.json();
  return (body.users ?? []).length > 0;
}

test('the page shows the signed-in account and the app version', async () => {
  // The version comes from the host a moment after the page shows.
  await waitForPage(app, '/tabs/settings', `App Version: ${appVersion()}`, 'the version on the settings page');
  const text = await bodyText(app);
  assert.ok(text.includes(stack.google.account.email), text);
  assert.ok(text.includes(`App Version: ${appVersion()}`), text);
});

test('Privacy Policy opens the legal page in the default browser', async () => {
  stack.browser.clear();
  await click(app, `(//h3[normalize-space(.)='Privacy Policy']/ancestor::div[.//button][1]//button)[1]`);
  const expected = `${stack.webUrl}/privacy-policy`;
  await app.waitFor(() => stack.browser.urls().includes(expected), 20000, 'the test browser to get the page');
  assert.deepEqual(stack.browser.urls(), [expected]);
});

const confirmDeletion = async () => {
  await click(app, button('Delete'));
  await find(app, "//*[@role='alertdialog']");
  await click(app, "//*[@role='alertdialog']//button[normalize-space(.)='Delete Account']");
};

test('account deletion with the store\'s reads refused deletes nothing and says so', async () => {
  const tesmor = `users/${uid}/tesmors/kept`;
  await stack.firestore.setDocument(tesmor, { name: 'Kept meeting', status: 'completed' });
  await stack.firestore.setDocument(`${tesmor}/data/noteData`, { noteText: 'kept' });
  const userDocument = await stack.firestore.getDocument(`users/${uid}`);
  stack.faults.refuseStoreReads(Infinity);
  try {
    await confirmDeletion();
    await waitForPage(app, '/tabs/settings', 'Failed to delete account. Please try again later or contact support.',
      'the failure on the settings page');
  } finally {
    stack.faults.refuseStoreReads(0);
  }
  assert.equal((await bodyText(app)).includes('Account deleted'), false);
  assert.equal(await authUserExists(uid), true);
  assert.deepEqual(await stack.firestore.getDocument(`users/${uid}`), userDocument);
  assert.equal((await stack.firestore.getDocument(tesmor))?.name, 'Kept meeting');
  assert.equal((await stack.firestore.getDocument(`${tesmor}/data/noteData`))?.noteText, 'kept');
  await stack.firestore.deleteDocument(`${tesmor}/data/noteData`);
  await stack.firestore.deleteDocument(tesmor);
  // The failure's toast lies over the page's lower right, where Delete is, until it goes.
  await app.waitFor(async () => !(await bodyText(app)).includes('Failed to delete account'), 30000, 'the failure toast to go');
});

test('Delete account removes the user\'s documents and sign-in account, and the login page says so', async () => {
  await stack.firestore.setDocument(`users/${uid}/tesmors/t1`, { name: 'Weekly sync', status: 'completed' });
  await stack.firestore.setDocument(`users/${uid}/tesmors/t1/data/transcript`, { text: 'hello' });
  assert.ok(await authUserExists(uid));

  await confirmDeletion();

  await waitForPage(app, '/auth/login', 'Account deleted', 'the login page with its message');
  assert.equal(await stack.firestore.getDocument(`users/${uid}`), null);
  assert.deepEqual(await stack.firestore.listDocumentIds(`users/${uid}/tesmors`), []);
  assert.deepEqual(await stack.firestore.listDocumentIds(`users/${uid}/tesmors/t1/data`), []);
  assert.equal(await authUserExists(uid), false);
});

test('Sign Out while the store takes no write still signs out', async () => {
  const release = stack.holdFirestoreWrites();
  try {
    await click(app, button('Sign Out'));
    await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page after Sign Out', 10000);
  } finally {
    release();
  }
});
