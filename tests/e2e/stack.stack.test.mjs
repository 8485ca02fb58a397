// The local service stack on its own: it starts and stops cleanly, its sign-in and calendar
// stand-ins hand out what the emulators and stand-ins accept, and a processing task ends with
// documents that only their owner can read.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { start } from '../../scripts/stack/stack.mjs';
import { STAND_IN_NOTE_TEXT, STAND_IN_TRANSCRIPT_TEXT, STAND_IN_TRANSCRIPT_TITLE } from '../../scripts/stack/server.mjs';
import { compileStorageRules, loadStorageRules } from '../../scripts/stack/storage-rules.mjs';

const portFree = (port) =>
  new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

test('the stack starts and stops cleanly twice in a row, leaving no process or port', async () => {
  for (let round = 0; round < 2; round++) {
    const stack = await start();
    const ports = [stack.port, Number(new URL(stack.updateEndpoint).port), ...Object.values(stack.emulators).map((h) => Number(h.split(':')[1]))];
    try {
      assert.deepEqual(await (await fetch(`${stack.front}/_stack/health`)).json(), { ok: true });
      for (const pid of stack.pids) assert.ok(alive(pid), `pid ${pid} runs`);
    } finally {
      await stack.stop();
    }
    for (const pid of stack.pids) assert.equal(alive(pid), false, `pid ${pid} is gone`);
    for (const port of ports) assert.equal(await portFree(port), true, `port ${port} is free`);
  }
});

test('without the Firestore emulator the start fails with what is missing, and leaves nothing', async () => {
  const saved = process.env.FIRESTORE_EMULATOR_JAR;
  process.env.FIRESTORE_EMULATOR_JAR = '/nonexistent/cloud-firestore-emulator.jar';
  try {
    await assert.rejects(start(), /FIRESTORE_EMULATOR_JAR names a file that does not exist/);
  } finally {
    if (saved === undefined) delete process.env.FIRESTORE_EMULATOR_JAR;
    else process.env.FIRESTORE_EMULATOR_JAR = saved;
  }
  assert.equal(await portFree(8888), true);
});

test('the Storage stand-in decides by the project\'s storage rules, and refuses rules it does not understand', () => {
  const allows = loadStorageRules(path.join(process.env.TESMORS_SOURCE_DIR ?? '.', 'ui/storage.rules'));
  const audio = 'u1/savedTesmors/t1.m4a';
  const cases = [
    // method, path, uid, allowed
    ...['get', 'create', 'update', 'delete'].flatMap((m) => [[m, audio, 'u1', true], [m, audio, 'u2', false], [m, audio, null, false]]),
    ['list', 'u1/savedTesmors', 'u1', true],
    ['list', 'u1', 'u1', true],
    ['list', 'u1', 'u2', false],
    ['list', '', 'u1', false],
    ['create', 'shared/t1.m4a', 'u1', false],
    ['create', 'u10/x', 'u1', false],
  ];
  for (const [method, objectPath, uid, allowed] of cases) {
    assert.equal(allows({ method, path: objectPath, uid, bucket: 'b' }), allowed, `${method} ${objectPath} as ${uid}`);
  }
  const head = "rules_version = '2'; service firebase.storage { match /b/{bucket}/o { ";
  for (const [rules, refusal] of [
    ["rules_version = '1'; service firebase.storage { match /b/{bucket}/o { } }", /only rules_version 2/],
    [`${head}match /{a} { allow read: if request.time < timestamp.date(2030, 1, 1); } } }`, /unexpected "<"/],
    [`${head}match /{a} { allow write: if request.resource.contentType == 'audio/mp4'; } } }`, /"request.resource.contentType" is not understood/],
    [`${head}match /{a=**}/x { allow read; } } }`, /only at the end of a path/],
    [`${head}match /{a} { allow copy; } } }`, /unknown method "copy"/],
  ]) {
    assert.throws(() => compileStorageRules(rules), refusal, rules);
  }
});

describe('a running stack', () => {
  let stack;
  let home;
  let links;
  const env = () => ({
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
  });

  before(async () => {
    stack = await start();
    // A home whose default browser is the test handler and whose tesmors:// handler only
    // writes the link down.
    home = mkdtempSync(path.join(os.tmpdir(), 'tesmors-stack-home-'));
    links = path.join(home, 'links.txt');
    writeFileSync(links, '');
    const recorder = path.join(home, 'record-link');
    writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> ${links}\n`);
    chmodSync(recorder, 0o755);
    const apps = path.join(env().XDG_DATA_HOME, 'applications');
    mkdirSync(apps, { recursive: true });
    writeFileSync(path.join(apps, 'record-link.desktop'), `[Desktop Entry]\nType=Application\nName=record\nExec=${recorder} %u\nMimeType=x-scheme-handler/tesmors;\n`);
    mkdirSync(env().XDG_CONFIG_HOME, { recursive: true });
    spawnSync('xdg-mime', ['default', 'record-link.desktop', 'x-scheme-handler/tesmors'], { env: { ...process.env, ...env() } });
    stack.browser.register(env());
  });
  after(async () => {
    await stack?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  // Opens a URL the way the opener plug-in does (the desktop's default handler).
  async function openInBrowser(url) {
    const before = readFileSync(links, 'utf8').split('\n').filter(Boolean).length;
    // Not spawnSync: the stack answers from this process, and the browser that gio starts
    // keeps gio's output open.
    const code = await new Promise((resolve) => {
      spawn('gio', ['open', url], { env: { ...process.env, ...env() }, stdio: 'ignore' }).once('exit', resolve);
    });
    assert.equal(code, 0);
    for (let i = 0; i < 300; i++) {
      const visit = stack.browser.visits().find((v) => v.url === url);
      if (visit) {
        assert.equal(visit.error, undefined, JSON.stringify(visit));
        const seen = readFileSync(links, 'utf8').split('\n').filter(Boolean);
        if (seen.length > before) return { visit, link: seen[seen.length - 1] };
        if (!visit.handedOff) return { visit, link: null };
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`the browser never finished ${url}`);
  }

  test('Apple sign-in: the form-posted answer becomes an apple-callback link of the token and the code, whose token carries the nonce digest', async () => {
    const nonce = randomBytes(32).toString('base64url');
    const digest = createHash('sha256').update(nonce).digest('hex');
    const state = JSON.stringify({ timestamp: Date.now(), csrf: 'apple-state' });
    const url =
      `${stack.appleIdUrl}/auth/authorize?client_id=${stack.appleServicesId}` +
      `&redirect_uri=${encodeURIComponent(`${stack.webUrl}/appshell-auth/apple-callback/`)}` +
      `&response_type=code%20id_token&response_mode=form_post&scope=name%20email&nonce=${digest}` +
      `&state=${encodeURIComponent(state)}`;
    const { link, visit } = await openInBrowser(url);
    // Apple posts the state back; the redirect page forwards the token and the code alone.
    assert.match(link, /^tesmors:\/\/auth\/apple-callback#id_token=[^&]+&code=[^&]+$/);
    assert.equal(visit.handedOff, link);
    const idToken = new URLSearchParams(link.split('#')[1]).get('id_token');
    assert.equal(JSON.parse(Buffer.from(idToken.split('.')[1], 'base64url')).nonce, digest);
    const signedIn = await stack.auth.signInWithIdp(idToken, 'apple.com', nonce);
    // The local Apple ID is an account of its own.
    assert.equal(signedIn.email, 'local.apple.user@tesmors.test');
    // As Firebase does, a raw nonce that does not match the token's digest is refused.
    await assert.rejects(stack.auth.signInWithIdp(idToken, 'apple.com', 'another-nonce'), /MISSING_OR_INVALID_NONCE/);
    await assert.rejects(stack.auth.signInWithIdp(idToken, 'apple.com'), /MISSING_OR_INVALID_NONCE/);
  });

  test('Google sign-in: an ID token is asked for with a nonce, as Google requires; the answer hands the state back, the redirect page forwards the token alone; the front takes it only with the raw nonce of its digest', async () => {
    const consent = (extra) =>
      `${stack.googleAccountsUrl}/o/oauth2/auth?client_id=${stack.googleClientId}` +
      `&redirect_uri=${encodeURIComponent(`${stack.webUrl}/appshell-auth/callback`)}&response_type=id_token&scope=email%20profile${extra}`;
    const refused = await openInBrowser(consent('&state=s'));
    assert.equal(refused.link, null);
    assert.equal(refused.visit.status, 400);
    assert.match(refused.visit.text, /Missing required parameter: nonce/);

    const nonce = randomBytes(32).toString('base64url');
    const digest = createHash('sha256').update(nonce).digest('hex');
    const { link, visit } = await openInBrowser(consent(`&state=${encodeURIComponent('{"csrf":"a&b"}')}&nonce=${digest}`));
    // Google hands the state back to the redirect page, which forwards the token alone.
    const redirect = visit.visited.find((url) => url.includes('/appshell-auth/callback'));
    assert.equal(new URLSearchParams(redirect.split('#')[1]).get('state'), '{"csrf":"a&b"}');
    const answer = new URLSearchParams(link.split('#')[1]);
    assert.deepEqual([...answer.keys()], ['id_token']);
    const idToken = answer.get('id_token');
    assert.equal(JSON.parse(Buffer.from(idToken.split('.')[1], 'base64url')).nonce, digest);

    // As Firebase does for every provider: a token with a nonce claim needs the raw nonce whose
    // digest the claim is; without one, or with another (the digest itself among them), it is refused.
    for (const [what, raw, message] of [
      ['no raw nonce', undefined, /MISSING_OR_INVALID_NONCE : Nonce is missing in the request/],
      ['another raw nonce', 'another-nonce', /MISSING_OR_INVALID_NONCE : Nonce does not match/],
      ['the digest in place of the raw nonce', digest, /MISSING_OR_INVALID_NONCE : Nonce does not match/],
    ]) {
      await assert.rejects(stack.auth.signInWithIdp(idToken, 'google.com', raw), message, what);
    }
    const signedIn = await stack.auth.signInWithIdp(idToken, 'google.com', nonce);
    assert.equal(signedIn.email, stack.google.account.email);
  });

  test('a redirect URI outside the web front-end is refused, as by a registered OAuth client', async () => {
    const url = `${stack.googleAccountsUrl}/o/oauth2/auth?client_id=x&redirect_uri=${encodeURIComponent('http://127.0.0.1:9/steal')}&response_type=id_token&scope=email`;
    const { visit, link } = await openInBrowser(url);
    assert.equal(link, null);
    assert.equal(visit.status, 400);
    assert.match(visit.text, /redirect_uri_mismatch/);
  });

  test('calendar consent: the code comes back as a gcal-callback link, the server exchanges and refreshes it, and the calendar answers', async () => {
    const user = await stack.auth.createUser({ uid: 'calendar-user' });
    const redirect = `${stack.webUrl}/appshell-auth/gcal-callback`;
    const url =
      `${stack.googleAccountsUrl}/o/oauth2/auth?client_id=${stack.googleClientId}&redirect_uri=${encodeURIComponent(redirect)}` +
      `&response_type=code&scope=https://www.googleapis.com/auth/calendar.readonly&prompt=consent` +
      `&login_hint=${encodeURIComponent(user.email)}&include_granted_scopes=true&access_type=offline`;
    const { link } = await openInBrowser(url);
    assert.match(link, /^tesmors:\/\/auth\/gcal-callback\?code=[^&]+$/);
    const code = new URL(link.replace('tesmors:', 'http:')).searchParams.get('code');
    const post = (route, body) =>
      fetch(`${stack.apiUrl}/api/${route}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${user.idToken}`, 'X-Platform': 'desktop' },
        body: JSON.stringify(body),
      });
    const exchanged = await post('exchangeCodeForTokens', { code, redirect_uri: redirect });
    assert.equal(exchanged.status, 200);
    const tokens = await exchanged.json();
    assert.ok(tokens.access_token && tokens.refresh_token && tokens.expires_in > 0);
    // A code is good once, and only for its redirect URI.
    assert.equal((await post('exchangeCodeForTokens', { code, redirect_uri: redirect })).status, 400);

    const calendar = (token, route) => fetch(`${stack.googleApiUrl}/calendar/v3/${route}`, { headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' } });
    assert.equal((await calendar(tokens.access_token, 'users/me/calendarList?maxResults=1')).status, 200);
    const now = Date.now();
    const timeMax = new Date(now + 4 * 86_400_000).toISOString();
    const events = await (await calendar(tokens.access_token, `calendars/primary/events?maxResults=10&timeMin=${new Date(now).toISOString()}&timeMax=${timeMax}&orderBy=startTime&singleEvents=true`)).json();
    assert.ok(events.items.length >= 2);
    for (const e of events.items) assert.match(e.summary, /local stand-in/);
    const starts = events.items.map((e) => Date.parse(e.start.dateTime ?? e.start.date));
    assert.deepEqual(starts, [...starts].sort((a, b) => a - b));
    assert.ok(starts.every((s) => s < Date.parse(timeMax)));
    assert.ok(events.items.some((e) => e.start.date && !e.start.dateTime), 'an all-day event');

    stack.google.expireAccessTokens();
    assert.equal((await calendar(tokens.access_token, 'users/me/calendarList?maxResults=1')).status, 401);
    const refreshed = await (await post('refreshAccessToken', { refresh_token: tokens.refresh_token })).json();
    assert.equal((await calendar(refreshed.access_token, 'users/me/calendarList?maxResults=1')).status, 200);
    assert.equal((await post('refreshAccessToken', { refresh_token: 'unknown' })).status, 400);
  });

  test('a task started at the stand-in reaches COMPLETED; its documents are readable by their owner only', async () => {
    const owner = await stack.auth.createUser({ uid: 'task-owner' });
    const other = await stack.auth.createUser({ uid: 'someone-else' });
    const documents = `${stack.front}/v1/projects/${stack.projectId}/databases/(default)/documents`;
    const asUser = (user, docPath, init = {}) =>
      fetch(`${documents}/${docPath}`, { ...init, headers: { Authorization: `Bearer ${user.idToken}`, 'Content-Type': 'application/json' } });
    // The owner creates the tesmor as the app does (through the front, under the rules).
    const created = await asUser(owner, 'users/task-owner/tesmors/t1', {
      method: 'PATCH',
      body: JSON.stringify({ fields: { id: { stringValue: 't1' }, name: { stringValue: 'Weekly' }, status: { stringValue: 'processing' }, durationInSeconds: { integerValue: '42' } } }),
    });
    assert.equal(created.status, 200, await created.text());

    const startTask = (user, body) =>
      fetch(`${stack.apiUrl}/api/start-tesmors-task-desktop`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${user.idToken}` },
        body: JSON.stringify(body),
      });
    const body = { userId: 'task-owner', tesmorDocumentId: 't1', transcriptLanguageCode: 'en', outputLanguageCode: 'en' };
    assert.equal((await startTask(other, body)).status, 403, 'another user cannot start a task for the owner');
    const started = await startTask(owner, body);
    assert.equal(started.status, 200);
    const { handle } = await started.json();
    const poll = async (user) => {
      const r = await fetch(`${stack.apiUrl}/api/get-tesmors-desktop-task-status/${handle.id}`, { headers: { Authorization: `Bearer ${user.idToken}` } });
      return r.ok ? (await r.json()).taskStatus : r.status;
    };
    assert.equal(await poll(other), 404);
    const statuses = [];
    while (statuses.at(-1) !== 'COMPLETED' && statuses.length < 10) statuses.push(await poll(owner));
    assert.deepEqual(statuses, ['PENDING', 'PROCESSING', 'COMPLETED']);

    const transcript = await stack.firestore.getDocument('users/task-owner/tesmors/t1/data/transcriptData');
    assert.equal(transcript.transcriptObj[0].text, STAND_IN_TRANSCRIPT_TEXT);
    assert.equal(transcript.durationSeconds, 42);
    assert.equal((await stack.firestore.getDocument('users/task-owner/tesmors/t1/data/noteData')).noteText, STAND_IN_NOTE_TEXT);
    assert.equal((await stack.firestore.getDocument('users/task-owner/tesmors/t1')).status, 'completed');
    for (const doc of ['data/transcriptData', 'data/noteData', '']) {
      const docPath = `users/task-owner/tesmors/t1${doc ? `/${doc}` : ''}`;
      assert.equal((await asUser(owner, docPath)).status, 200, docPath);
      assert.equal((await asUser(other, docPath)).status, 403, docPath);
    }
  });

  test('a scripted FAILED ends the task with its message and writes nothing', async () => {
    const owner = await stack.auth.createUser({ uid: 'failing-owner' });
    await stack.firestore.setDocument('users/failing-owner/tesmors/t2', { id: 't2', name: 'x', durationInSeconds: 1 });
    stack.server.scriptTasks(['PROCESSING', { taskStatus: 'FAILED', error: { message: 'No audio detected' } }]);
    const started = await fetch(`${stack.apiUrl}/api/start-tesmors-task-desktop`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${owner.idToken}` },
      body: JSON.stringify({ userId: 'failing-owner', tesmorDocumentId: 't2', transcriptLanguageCode: 'en', outputLanguageCode: 'en' }),
    });
    const { handle } = await started.json();
    const poll = async () => (await fetch(`${stack.apiUrl}/api/get-tesmors-desktop-task-status/${handle.id}`, { headers: { Authorization: `Bearer ${owner.idToken}` } })).json();
    assert.deepEqual(await poll(), { taskStatus: 'PROCESSING' });
    assert.deepEqual(await poll(), { taskStatus: 'FAILED', error: { message: 'No audio detected' } });
    assert.equal(await stack.firestore.getDocument('users/failing-owner/tesmors/t2/data/noteData'), null);
    assert.equal(stack.server.requestsTo(`/api/get-tesmors-desktop-task-status/${handle.id}`).length, 2);
  });

  test('the task switches: a start taken with its answer lost, a task forgotten (404), a task run to its end unasked', async () => {
    const owner = await stack.auth.createUser({ uid: 'switch-owner' });
    await stack.firestore.setDocument('users/switch-owner/tesmors/t3', { id: 't3', name: 'x', durationInSeconds: 1, status: 'processing' });
    const headers = { 'Content-Type': 'application/json', Authorization: `Bearer ${owner.idToken}` };
    const start = () => fetch(`${stack.apiUrl}/api/start-tesmors-task-desktop`, {
      method: 'POST', headers,
      body: JSON.stringify({ userId: 'switch-owner', tesmorDocumentId: 't3', transcriptLanguageCode: 'en', outputLanguageCode: 'en' }),
    });
    const status = (id) => fetch(`${stack.apiUrl}/api/get-tesmors-desktop-task-status/${id}`, { headers: { Authorization: headers.Authorization } });

    stack.server.loseStartAnswers(1);
    await assert.rejects(start(), TypeError);
    const [taken] = stack.server.startedTasks('t3');
    assert.ok(taken, 'the start whose answer was lost was taken');
    const answered = await (await start()).json();
    assert.deepEqual(stack.server.startedTasks('t3').map((t) => t.id), [taken.id, answered.handle.id]);

    assert.deepEqual(stack.server.forgetTasks('t3').sort(), [taken.id, answered.handle.id].sort());
    const forgotten = await status(answered.handle.id);
    assert.deepEqual([forgotten.status, await forgotten.text()], [404, 'No such task']);
    assert.equal(stack.server.startedTasks('t3').length, 2, 'forgotten tasks still count as started');

    // Nobody polls this one.
    stack.server.scriptTasks(['PROCESSING', 'COMPLETED']);
    const run = await (await start()).json();
    await stack.server.finishTasks('t3');
    assert.equal((await stack.firestore.getDocument('users/switch-owner/tesmors/t3')).status, 'completed');
    assert.equal((await (await status(run.handle.id)).json()).taskStatus, 'COMPLETED');
  });

  test('a task names a tesmor left unnamed, and keeps a name the user gave', async () => {
    const owner = await stack.auth.createUser({ uid: 'naming-owner' });
    stack.server.scriptTasks(['COMPLETED']);
    const names = {};
    for (const [id, name] of [['unnamed', ''], ['blank', '  '], ['named', 'Budget review']]) {
      await stack.firestore.setDocument(`users/naming-owner/tesmors/${id}`, { id, name, durationInSeconds: 3, status: 'processing' });
      const started = await fetch(`${stack.apiUrl}/api/start-tesmors-task-desktop`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${owner.idToken}` },
        body: JSON.stringify({ userId: 'naming-owner', tesmorDocumentId: id, transcriptLanguageCode: 'en', outputLanguageCode: 'en' }),
      });
      const { handle } = await started.json();
      const status = await fetch(`${stack.apiUrl}/api/get-tesmors-desktop-task-status/${handle.id}`, { headers: { Authorization: `Bearer ${owner.idToken}` } });
      assert.equal((await status.json()).taskStatus, 'COMPLETED');
      names[id] = (await stack.firestore.getDocument(`users/naming-owner/tesmors/${id}`)).name;
    }
    assert.deepEqual(names, { unnamed: STAND_IN_TRANSCRIPT_TITLE, blank: STAND_IN_TRANSCRIPT_TITLE, named: 'Budget review' });
  });

  test('the network cut refuses or stalls every connection to the front and the update server, and restores', async () => {
    const ports = [stack.port, Number(new URL(stack.updateEndpoint).port)];
    // How a plain TCP connection to a port ends within a second: connected, refused or stalled.
    const connect = (port) =>
      new Promise((resolve) => {
        const socket = net.connect(port, '127.0.0.1');
        const done = (how) => {
          clearTimeout(timer);
          socket.destroy();
          resolve(how);
        };
        const timer = setTimeout(() => done('stalled'), 1000);
        socket.once('connect', () => done('connected'));
        socket.once('error', (error) => done(error.code === 'ECONNREFUSED' ? 'refused' : error.code));
      });
    const health = () => fetch(`${stack.front}/_stack/health`, { signal: AbortSignal.timeout(1000) }).then((r) => r.status, (e) => e.name);
    // A request the server stand-in is holding when the cut comes.
    const holdChat = async () => {
      let release;
      stack.server.route('POST /api/chat', { hold: new Promise((resolve) => (release = resolve)) });
      const answer = fetch(`${stack.apiUrl}/api/chat`, { method: 'POST', body: '{}' }).then((r) => r.status, (e) => e.cause?.code ?? e.name);
      for (let i = 0; i < 100 && stack.server.openRequests() === 0; i++) await new Promise((r) => setTimeout(r, 20));
      return { answer, release };
    };
    for (const [mode, refusedOrStalled] of [['refused', 'refused'], ['hanging', 'stalled']]) {
      const open = await holdChat();
      const restore = stack.cutNetwork(mode);
      try {
        assert.equal(stack.networkCut(), mode);
        for (const port of ports) assert.equal(await connect(port), refusedOrStalled, `${mode}: port ${port}`);
        assert.equal(await health(), mode === 'refused' ? 'TypeError' : 'TimeoutError');
        open.release();
        if (mode === 'refused') {
          // The open connection was reset, not left to wait.
          assert.match(String(await open.answer), /ECONNRESET|UND_ERR_SOCKET/);
        } else {
          // Its answer vanishes while the cut lasts; TCP delivers it once the network is back.
          const early = await Promise.race([open.answer, new Promise((r) => setTimeout(() => r('none yet'), 1000))]);
          assert.equal(early, 'none yet');
        }
      } finally {
        restore();
      }
      assert.equal(stack.networkCut(), null);
      if (mode === 'hanging') assert.equal(await open.answer, 200);
      for (const port of ports) assert.equal(await connect(port), 'connected', `restored: port ${port}`);
      assert.equal(await health(), 200);
    }
    assert.throws(() => stack.cutNetwork('flaky'), /one of refused, hanging/);
    // reset() ends a cut a failed test left on.
    stack.cutNetwork('hanging');
    await stack.reset();
    assert.equal(stack.networkCut(), null);
    assert.equal(await health(), 200);
  });

  test('held uploads wait at the front until released, while reads go on; a held request its client gave up is not answered', async () => {
    const owner = await stack.auth.createUser({ uid: 'upload-owner' });
    const objectPath = 'upload-owner/savedTesmors/held.m4a';
    const base = `${stack.front}/v0/b/${stack.bucket}/o`;
    const auth = { Authorization: `Firebase ${owner.idToken}` };
    const upload = (signal) => {
      const boundary = 'b0undary';
      const body = Buffer.concat([
        Buffer.from(`--${boundary}\r\nContent-Type: application/json\r\n\r\n${JSON.stringify({ name: objectPath, contentType: 'audio/mp4' })}\r\n`),
        Buffer.from(`--${boundary}\r\nContent-Type: audio/mp4\r\n\r\n`), Buffer.from([1, 2, 3]), Buffer.from(`\r\n--${boundary}--`),
      ]);
      return fetch(`${base}?name=${encodeURIComponent(objectPath)}`, {
        method: 'POST', signal, body, headers: { ...auth, 'Content-Type': `multipart/related; boundary=${boundary}` },
      });
    };
    const release = stack.holdStorageUploads();
    let answered = false;
    const held = upload().then((r) => { answered = true; return r; });
    try {
      // A read passes the hold.
      const read = await fetch(`${base}/${encodeURIComponent(objectPath)}`, { headers: auth });
      assert.equal(read.status, 404);
      assert.equal(answered, false);
      assert.deepEqual(await stack.storage.objects(), []);
    } finally {
      release();
    }
    assert.equal((await held).status, 200);
    assert.deepEqual((await stack.storage.objects()).map((o) => o.path), [objectPath]);

    // The server stand-in's open requests: a held one counts until its client gives up.
    let releaseChat;
    stack.server.route('POST /api/chat', { hold: new Promise((resolve) => (releaseChat = resolve)) });
    const giveUp = new AbortController();
    const chat = fetch(`${stack.apiUrl}/api/chat`, { method: 'POST', body: '{}', signal: giveUp.signal }).catch((e) => e.name);
    for (let i = 0; i < 100 && stack.server.openRequests() === 0; i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(stack.server.openRequests(), 1);
    giveUp.abort();
    assert.equal(await chat, 'AbortError');
    for (let i = 0; i < 100 && stack.server.openRequests() > 0; i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(stack.server.openRequests(), 0);
    releaseChat();
  });
});
