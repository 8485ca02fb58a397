// The home page while the document store is out of reach, in the real app on the local stack
// (the front refuses the store's reads): a start shows the list the store last gave, and no
// error; the list follows the store again once it answers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startAppOnStack } from './lib/stack_app.mjs';
import { bodyText, signInWithGoogle, sleep, waitForSignedInPage } from './lib/ui.mjs';

let stack;
let app;
let uid;
before(async () => {
  ({ stack, app } = await startAppOnStack());
  uid = await signInWithGoogle(app, stack);
});
after(async () => {
  stack?.faults.refuseStoreReads(0);
  await app?.quit();
  await stack?.stop();
});

const links = () =>
  app.execute(`return [...document.querySelectorAll('a[aria-label^="Open meeting: "]')].map((a) => a.getAttribute('aria-label'))`);

const writeTesmor = (id, name) =>
  stack.firestore.setDocument(`users/${uid}/tesmors/${id}`, {
    id,
    name,
    emoji: '\u{1F399}\u{FE0F}',
    dateCreated: new Date(),
    durationInSeconds: 60,
    tesmorType: 'audioRecording',
    status: 'completed',
  });

test('a start with the store\'s reads refused shows the list the store last gave, never an error', async () => {
  await writeTesmor('offline-1', 'Offline review');
  await app.waitFor(async () => (await links()).includes('Open meeting: Offline review'), 20000, 'the live list');

  stack.faults.refuseStoreReads(Infinity);
  try {
    await app.wd('POST', '/refresh', {});
    await waitForSignedInPage(app, '/tabs/home', 'the home page after the reload');
    const until = Date.now() + 15000;
    while (Date.now() < until) {
      const shown = await bodyText(app).catch(() => '');
      assert.equal(shown.includes('Error loading tesmors'), false, `an error for a wait: ${JSON.stringify(shown.slice(0, 400))}`);
      assert.equal(shown.includes('No tesmors yet'), false, 'an empty list for a wait');
      await sleep(1000);
    }
    assert.ok(stack.faults.refusedStoreReads() > 0, 'no read was refused');
    assert.deepEqual(await links(), ['Open meeting: Offline review']);
  } finally {
    stack.faults.refuseStoreReads(0);
  }

  await writeTesmor('offline-2', 'After the outage');
  await app.waitFor(async () => (await links()).includes('Open meeting: After the outage'), 60000, 'the list once the store answers');
});
