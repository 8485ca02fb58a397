// The settings page on the user's road, signed in on the local stack: the legal links open in
// the default browser (the stack's test browser), and deleting the account removes the user's
// documents, audio, sign-in account and what the machine kept for the user, and ends on the
// login page; with the store's reads refused, or Storage refusing to delete the audio, it deletes
// nothing and says so; Sign Out still signs out while the store takes no write.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { appVersion } from '../../scripts/stack/updates.mjs';
import { freshCase, storeAudio } from './lib/meeting.mjs';
import { startAppOnStack } from './lib/stack_app.mjs';
import { LOGIN_PAGE, bodyText, button, click, find, sleep, waitForPage } from './lib/ui.mjs';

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

const AUDIO = Buffer.from([0, 0, 0, 24, 102, 116, 121, 112, 77, 52, 65, 32]);
const userAudio = async () => (await stack.storage.objects()).map((o) => o.path).filter((p) => p.startsWith(`${uid}/`));

// What this machine keeps for the user: a meeting waiting to be processed (marked failed, so the
// background runs leave it alone) and a note not yet in the store; and another user's meeting.
const keepOnThisMachine = (owner) => app.execute(`
  const record = (tesmorId, owner) => JSON.stringify({ title: 'Board review', notes: 'typed on the train',
    micFilePath: '/nowhere/mic.wav', sysFilePath: null, recordingDate: 'December 17, 2026',
    recordingDuration: '00:10', tesmorId, owner, finishedAt: 1, failure: 'stopped' });
  localStorage.setItem('meetingRecord:waiting', record('waiting', arguments[0]));
  localStorage.setItem('meetingRecord:theirs', record('theirs', 'someone-else'));
  localStorage.setItem('pendingStoreWrites', JSON.stringify({
    ['users/' + arguments[0] + '/tesmors/waiting/data/userNotes']:
      { uid: arguments[0], op: 'merge', fields: { noteMD: 'typed on the train' }, seq: 1 } }));`, [owner]);
const keptOnThisMachine = async () => JSON.parse(await app.execute(`
  return JSON.stringify(Object.keys(localStorage).filter((k) => k.startsWith('meetingRecord:')).sort()
    .concat(Object.keys(JSON.parse(localStorage.getItem('pendingStoreWrites') || '{}'))));`));

test('account deletion with Storage refusing to delete the audio keeps the account and says so', async () => {
  const tesmor = `users/${uid}/tesmors/recorded`;
  await stack.firestore.setDocument(tesmor, { name: 'Recorded meeting', status: 'completed' });
  await stack.firestore.setDocument(`${tesmor}/data/noteData`, { noteText: 'kept' });
  await storeAudio(stack, uid, 'recorded', AUDIO);
  const userDocument = await stack.firestore.getDocument(`users/${uid}`);
  await keepOnThisMachine(uid);
  const kept = await keptOnThisMachine();
  stack.faults.refuseStorageDeletes(Infinity);
  try {
    await confirmDeletion();
    await waitForPage(app, '/tabs/settings',
      'Your account was not deleted: the audio of your meetings could not be deleted. Please try again later or contact support.',
      'the refusal on the settings page');
  } finally {
    stack.faults.refuseStorageDeletes(0);
  }
  assert.ok(stack.faults.refusedStorageDeletes() >= 1);
  assert.equal((await bodyText(app)).includes('Account deleted'), false);
  assert.equal(await authUserExists(uid), true);
  assert.deepEqual(await stack.firestore.getDocument(`users/${uid}`), userDocument);
  assert.equal((await stack.firestore.getDocument(tesmor))?.name, 'Recorded meeting');
  assert.equal((await stack.firestore.getDocument(`${tesmor}/data/noteData`))?.noteText, 'kept');
  assert.deepEqual(await userAudio(), [`${uid}/savedTesmors/recorded.m4a`]);
  assert.deepEqual(await keptOnThisMachine(), kept);
  // Its documents go; its audio stays, as a meeting deleted from home leaves it.
  await stack.firestore.deleteDocument(`${tesmor}/data/noteData`);
  await stack.firestore.deleteDocument(tesmor);
  await app.waitFor(async () => !(await bodyText(app)).includes('Your account was not deleted'), 30000,
    'the refusal toast to go');
});

test('Delete account removes the user\'s documents, audio and sign-in account and what this machine kept for them, and the login page says so', async () => {
  await stack.firestore.setDocument(`users/${uid}/tesmors/t1`, { name: 'Weekly sync', status: 'completed' });
  await stack.firestore.setDocument(`users/${uid}/tesmors/t1/data/transcript`, { text: 'hello' });
  await storeAudio(stack, uid, 't1', AUDIO);
  // The audio of a meeting deleted earlier: its documents went, its audio stayed.
  await storeAudio(stack, uid, 'gone', AUDIO);
  await keepOnThisMachine(uid);
  assert.ok(await authUserExists(uid));
  const audio = await userAudio();
  for (const tesmorId of ['t1', 'gone']) assert.ok(audio.includes(`${uid}/savedTesmors/${tesmorId}.m4a`), audio);

  await confirmDeletion();

  await waitForPage(app, '/auth/login', 'Account deleted', 'the login page with its message');
  assert.equal(await stack.firestore.getDocument(`users/${uid}`), null);
  assert.deepEqual(await stack.firestore.listDocumentIds(`users/${uid}/tesmors`), []);
  assert.deepEqual(await stack.firestore.listDocumentIds(`users/${uid}/tesmors/t1/data`), []);
  assert.equal(await authUserExists(uid), false);
  assert.deepEqual(await keptOnThisMachine(), ['meetingRecord:theirs']);
  assert.deepEqual(await userAudio(), []);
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

test('Sign Out with no user document signs out with nothing to tell', async () => {
  const id = uid;
  // A new user's page loads write its e-mail into it: deleted until it stays gone.
  await app.waitFor(async () => {
    await stack.firestore.deleteDocument(`users/${id}`);
    await sleep(1000);
    return (await stack.firestore.getDocument(`users/${id}`)) === null;
  }, 30000, 'the user document to stay deleted');
  // A toast shown before the login page loads anew would go with the page: what the window
  // showed is noted where the next page still reads it.
  await app.execute(`
    sessionStorage.removeItem('e2e-told');
    new MutationObserver(() => {
      if (document.body.innerText.includes('Not saved')) sessionStorage.setItem('e2e-told', document.body.innerText);
    }).observe(document.body, { childList: true, subtree: true, characterData: true });`);
  await click(app, button('Sign Out'));
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page after Sign Out', 10000);
  // The store's answer to the tokens' clear came before the sign-out went on; a toast of it
  // would show by now.
  await sleep(2000);
  assert.equal(await app.execute("return sessionStorage.getItem('e2e-told')"), null);
  assert.equal((await bodyText(app)).includes('Not saved'), false, await bodyText(app));
  assert.equal(await stack.firestore.getDocument(`users/${id}`), null);
});
