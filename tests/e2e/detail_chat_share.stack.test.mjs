// The detail page's chat and sharing in the real app on the local stack: a suggestion goes to
// the server stand-in with the conversation and the transcript, its reply shows and the exchange
// is stored (and shows again after a reload); Share switches the stored link flag and copies the
// link to the X clipboard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startAppOnStack } from './lib/stack_app.mjs';
import { button, click, find, signInWithGoogle, waitForPage } from './lib/ui.mjs';
import { STAND_IN_CHAT_PREFIX } from '../../scripts/stack/server.mjs';

const TESMOR = 'e2e-detail-tesmor';
const NAME = 'Planning meeting';
const WELCOME = `Hi! I'm here to assist you with your note: ${NAME}. How can I help?`;
const REPLY = `${STAND_IN_CHAT_PREFIX}Write summary`;

let stack;
let app;
let uid;
before(async () => {
  ({ stack, app } = await startAppOnStack());
  uid = await signInWithGoogle(app, stack);
  await seedProcessedTesmor();
});
after(async () => {
  await app?.quit();
  await stack?.stop();
});

const base = () => `users/${uid}/tesmors/${TESMOR}`;

async function seedProcessedTesmor() {
  await stack.firestore.setDocument(base(), {
    id: TESMOR,
    name: NAME,
    emoji: '\u{1F4DD}',
    dateCreated: new Date('2026-03-02T10:00:00Z'),
    durationInSeconds: 65,
    tesmorType: 'audioRecording',
    status: 'completed',
  });
  await stack.firestore.setDocument(`${base()}/data/transcriptData`, {
    title: NAME,
    transcriptObj: [
      { start: 0, end: 4000, speakerLabel: 'Ana', text: 'We ship on Friday.' },
      { start: 4000, end: 8000, speakerLabel: '', text: 'Agreed.' },
    ],
    durationSeconds: 65,
  });
  await stack.firestore.setDocument(`${base()}/data/noteData`, { noteText: '# Decisions' });
}

async function openDetail() {
  await app.wd('POST', '/url', { url: `appshell://localhost/tesmor/detail?id=${TESMOR}` });
  await waitForPage(app, '/tesmor/detail', WELCOME, 'the detail page with the chat');
}

const bubbles = () =>
  app.execute(`return [...document.querySelectorAll('[data-role]')].map((b) => [b.dataset.role, b.innerText.trim()])`);

test('a suggestion is answered through the server, stored after the welcome, and shows again after a reload', async () => {
  await openDetail();
  await click(app, button('Write summary'));
  await app.waitFor(async () => (await bubbles()).length === 3, 20000, 'the reply in the chat');
  assert.deepEqual(await bubbles(), [
    ['assistant', WELCOME],
    ['user', 'Write summary'],
    ['assistant', REPLY],
  ]);

  const [request] = stack.server.requestsTo('/api/chat');
  const body = JSON.parse(request.body);
  assert.deepEqual(
    body.chatMessages.map(({ id, role, content }) => [typeof id === 'string' && id !== '' ? 'id' : id, role, content]),
    [
      ['id', 'assistant', WELCOME],
      ['id', 'user', 'Write summary'],
    ],
  );
  assert.equal(body.chatMessages[0].id, 'welcome');
  assert.equal(body.newMessage, 'Write summary');
  assert.equal(body.transcriptString, 'Ana: We ship on Friday.\nSpeaker: Agreed.');

  const stored = await app.waitFor(async () => {
    const doc = await stack.firestore.getDocument(`${base()}/data/chatMessages`);
    return doc?.messages?.length === 3 ? doc.messages : null;
  }, 20000, 'the stored conversation');
  assert.deepEqual(
    stored.map((m) => [m.role, m.content]),
    [
      ['assistant', WELCOME],
      ['user', 'Write summary'],
      ['assistant', REPLY],
    ],
  );
  assert.equal(stored[0].id, 'welcome');
  assert.equal(Number(stored[2].id) > Number(stored[1].id), true, 'the reply id comes after the question id');

  await app.wd('POST', '/refresh', {});
  await waitForPage(app, '/tesmor/detail', REPLY, 'the detail page after a reload');
  assert.deepEqual((await bubbles()).map(([role]) => role), ['assistant', 'user', 'assistant']);
});

const clipboard = () => {
  try {
    return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000 });
  } catch {
    return null;
  }
};

test('Share switches the stored link flag on and copies the link to the clipboard', async () => {
  await openDetail();
  assert.equal((await stack.firestore.getDocument(base())).isLinkEnabled, undefined);
  await click(app, button('Share'));
  await find(app, '//*[normalize-space(.)="Link sharing is currently disabled"]');
  await click(app, '[role="switch"][aria-checked="false"]');

  await app.waitFor(async () => (await stack.firestore.getDocument(base())).isLinkEnabled === true, 20000, 'isLinkEnabled true');
  await find(app, '//*[normalize-space(.)="Sharing settings updated"]');

  const link = `${stack.webUrl}/users/${uid}/tesmors/${TESMOR}`;
  assert.equal(await app.execute('return document.querySelector(\'input[readonly]\').value'), link);
  await click(app, button('Copy link'));
  await find(app, '//*[normalize-space(.)="Link copied to clipboard"]');
  await app.waitFor(async () => clipboard() === link, 10000, 'the link in the X clipboard');
});
