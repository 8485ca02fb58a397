// The detail page's chat and sharing in the real app on the local stack: a suggestion goes to
// the server stand-in with the conversation and the transcript, its reply shows and the exchange
// is stored (and shows again after a reload); a question still awaiting its reply, and an
// exchange answered just before Back while the store takes no write, are stored all the same; a reply that arrives while the chat is collapsed is
// kept, and no second question goes out meanwhile; links in answers open in the system browser;
// Share switches the stored link flag and copies the link to the X clipboard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startAppOnStack } from './lib/stack_app.mjs';
import { KEYS, button, click, find, signInWithGoogle, sleep, type, waitForPage, waitForSignedInPage } from './lib/ui.mjs';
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

const INPUT = 'textarea[placeholder="Ask about the meeting..."]';
const COLLAPSE = 'button[aria-label="Collapse chat"]';
const EXPAND = 'button[aria-label="Open chat"]';
const storedMessages = async () => (await stack.firestore.getDocument(`${base()}/data/chatMessages`))?.messages ?? [];
const chatState = () =>
  app.execute(`const input = document.querySelector(arguments[0]);
    const column = document.querySelector('[data-chat-column]');
    const edge = column.getBoundingClientRect();
    const line = [...column.querySelectorAll('div')].find((el) => el.textContent === 'Tesmors AI is typing...');
    const box = line?.getBoundingClientRect();
    // Drawn where it can be seen: inside the column, which clips while it widens.
    const typing = !!box && box.left >= edge.left && box.right <= edge.right && box.width > 0;
    return { typing, disabled: !!input?.disabled };`, [INPUT]);
// The left borders drawn along the chat column: [element, width in px] for every element of it
// that starts at the column's left edge, runs its height, shows inside the column (which clips
// what it holds) and draws a left border.
const leftBorders = () =>
  app.execute(`const column = document.querySelector('[data-chat-column]');
    const edge = column.getBoundingClientRect();
    return [column, ...column.querySelectorAll('*')]
      .filter((el) => {
        const box = el.getBoundingClientRect();
        const shown = Math.min(box.right, edge.right) - Math.max(box.left, edge.left);
        return shown > 0 && Math.abs(box.left - edge.left) < 1 && box.height > edge.height / 2;
      })
      .map((el) => [el.tagName, parseFloat(getComputedStyle(el).borderLeftWidth)])
      .filter(([, width]) => width > 0);`);

async function ask(question) {
  await type(app, INPUT, question + KEYS.ENTER);
}

test('a reply that arrives while the chat is collapsed is shown and kept, and no second question goes out meanwhile', async () => {
  await stack.firestore.deleteDocument(`${base()}/data/chatMessages`);
  let release;
  let held = new Promise((resolve) => (release = resolve));
  // The first question's answer waits until the test lets it go; later ones come at once.
  stack.server.route('POST /api/chat', (request) => {
    const hold = held;
    held = null;
    return { status: 200, body: { text: STAND_IN_CHAT_PREFIX + JSON.parse(request.body).newMessage }, hold: hold ?? undefined };
  });
  const asked = () => stack.server.requestsTo('/api/chat').length;
  const before = asked();
  await openDetail();

  await ask('First question');
  await app.waitFor(async () => asked() === before + 1, 20000, 'the first question at the server');
  await click(app, COLLAPSE);
  await click(app, EXPAND);
  // Still waiting: no second question can be sent while the first is answered.
  await app.waitFor(async () => (await chatState()).typing, 5000, 'the typing line after expanding');
  assert.deepEqual(await chatState(), { typing: true, disabled: true });

  await click(app, COLLAPSE);
  release();
  await app.waitFor(async () => (await storedMessages()).length === 3, 20000, 'the stored first exchange');
  await click(app, EXPAND);
  await app.waitFor(async () => (await bubbles()).length === 3, 20000, 'the first reply in the chat');
  assert.deepEqual((await bubbles()).slice(1), [
    ['user', 'First question'],
    ['assistant', `${STAND_IN_CHAT_PREFIX}First question`],
  ]);

  await app.waitFor(async () => !(await chatState()).disabled, 10000, 'the input after the reply');
  // The panel takes sends at least a second apart; on a quick machine the first reply came sooner.
  await sleep(1000);
  await ask('Second question');
  try {
    await app.waitFor(async () => (await storedMessages()).length === 5, 20000, 'the stored second exchange');
  } catch (error) {
    const input = await app.execute('return document.querySelector(arguments[0]).value', [INPUT]);
    const shown = { bubbles: await bubbles(), state: await chatState(), asked: asked() - before, input };
    throw new Error(`${error.message}: stored ${JSON.stringify((await storedMessages()).map((m) => m.content))}, ${JSON.stringify(shown)}`);
  }
  assert.deepEqual(
    (await storedMessages()).map((m) => m.content),
    [WELCOME, 'First question', `${STAND_IN_CHAT_PREFIX}First question`, 'Second question', `${STAND_IN_CHAT_PREFIX}Second question`],
  );
  assert.equal(asked(), before + 2);
});

/**
 * Opens home, then the meeting with no stored conversation, so that Back has somewhere to go.
 * Home's start first sends what earlier pages kept and the store has not confirmed to them.
 */
async function openFromHomeWithNoChat() {
  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
  await waitForSignedInPage(app, '/tabs/home');
  await app.waitFor(() => app.execute('return localStorage.getItem("pendingStoreWrites") === null'), 20000,
    'the kept writes of earlier pages in the store');
  await stack.firestore.deleteDocument(`${base()}/data/chatMessages`);
  await openDetail();
}

const leave = async () => {
  await click(app, 'button[aria-label="Back"]');
  await waitForSignedInPage(app, '/tabs/home', 'the home page after Back');
};

test('a question whose reply is still awaited when the page is left is stored', async () => {
  let releaseReply;
  const replyHeld = new Promise((resolve) => (releaseReply = resolve));
  stack.server.route('POST /api/chat', { status: 200, body: { text: `${STAND_IN_CHAT_PREFIX}late` }, hold: replyHeld });
  const before = stack.server.requestsTo('/api/chat').length;
  try {
    await openFromHomeWithNoChat();
    await ask('Unanswered question');
    await app.waitFor(async () => stack.server.requestsTo('/api/chat').length === before + 1, 20000, 'the question at the server');
    await leave();
    try {
      await app.waitFor(async () => (await storedMessages()).length === 2, 20000, 'the stored question');
    } catch (error) {
      const kept = await app.execute('return localStorage.getItem("pendingStoreWrites")');
      throw new Error(`${error.message}: stored ${JSON.stringify(await storedMessages())}, kept ${kept}`);
    }
  } finally {
    releaseReply();
    stack.server.route('POST /api/chat', () => undefined);
  }
  assert.deepEqual((await storedMessages()).map((m) => [m.role, m.content]), [
    ['assistant', WELCOME],
    ['user', 'Unanswered question'],
  ]);
});

test('an exchange answered just before Back is stored once the store takes writes again', async () => {
  await openFromHomeWithNoChat();
  const release = stack.holdFirestoreWrites();
  try {
    await ask('Quick question');
    await app.waitFor(async () => (await bubbles()).length === 3, 20000, 'the reply in the chat');
    await leave();
    await sleep(6000);
    assert.deepEqual(await storedMessages(), [], 'stored while writes were held');
  } finally {
    release();
  }
  await app.waitFor(async () => (await storedMessages()).length === 3, 30000, 'the stored exchange');
  assert.deepEqual((await storedMessages()).map((m) => m.content), [WELCOME, 'Quick question', `${STAND_IN_CHAT_PREFIX}Quick question`]);
});

test('the chat column draws one left border, and none when collapsed', async () => {
  await openDetail();
  assert.deepEqual((await leftBorders()).map(([, width]) => width), [1]);
  await click(app, COLLAPSE);
  await app.waitFor(async () => (await leftBorders()).length === 0, 5000, 'no border once collapsed');
  await click(app, EXPAND);
  await app.waitFor(async () => (await leftBorders()).length === 1, 5000, 'the border again');
});

test('a link in an answer opens in the system browser and the page stays', async () => {
  await stack.firestore.deleteDocument(`${base()}/data/chatMessages`);
  const target = `${stack.webUrl}/privacy-policy`;
  stack.server.route('POST /api/chat', { status: 200, body: { text: `See [the policy](${target}) first.` } });
  stack.browser.clear();
  await openDetail();
  await ask('Where is the policy?');
  await click(app, '//*[@data-role="assistant"]//a[normalize-space(.)="the policy"]');
  await app.waitFor(async () => stack.browser.urls().includes(target), 20000, 'the link in the system browser');
  assert.equal(await app.execute('return location.pathname'), '/tesmor/detail');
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
