// Stand-in for the product's back-end server: processing tasks with a scripted status
// sequence (on COMPLETED it writes the tesmor's transcriptData and noteData as the real
// server would, marked plainly as coming from this stand-in, and names a tesmor left
// unnamed, as the real server names it from what was said), chat, and the Google
// Calendar token exchange and refresh. Every request is recorded; a test may replace the
// answer of any route.
import { randomUUID } from 'node:crypto';
import { createServer } from 'node:http';
import { LOOPBACK, closeServer, corsHeaders, listen, readBody, jwtClaims } from './util.mjs';

export const STAND_IN_TRANSCRIPT_TITLE = 'Transcript from the local stand-in server';
export const STAND_IN_TRANSCRIPT_TEXT =
  'This transcript was written by the local stand-in server. No audio was transcribed.';
export const STAND_IN_NOTE_TEXT =
  '# Notes from the local stand-in server\n\n' +
  'These notes were written by the local stand-in server, not generated from the audio. No audio was transcribed.\n';
export const STAND_IN_CHAT_PREFIX = 'Reply from the local stand-in server (no assistant runs here). You asked: ';

export const DEFAULT_TASK_SEQUENCE = ['PENDING', 'PROCESSING', 'COMPLETED'];

function recordRequest(request, url, body) {
  const headerOrder = [];
  for (let i = 0; i < request.rawHeaders.length; i += 2) headerOrder.push(request.rawHeaders[i].toLowerCase());
  return {
    method: request.method ?? 'GET',
    path: url.pathname,
    query: url.search,
    headers: request.headers,
    headerOrder,
    body: body.toString('utf8'),
    receivedAt: Date.now(),
  };
}

function parseJson(text) {
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' ? value : null;
  } catch {
    return null;
  }
}

/**
 * The stand-in as a request handler. Options: projectId (ID tokens must be issued for it),
 * firestore (a firestoreAdmin, for the documents written on completion), google (the token
 * registry of the Google stand-in), defaults (false: only the routes a test sets answer).
 */
export function createServerStandIn({ projectId, firestore, google, defaults: withDefaults = true } = {}) {
  const requests = [];
  // Requests neither answered yet nor given up by their client.
  let open = 0;
  const routes = new Map();
  const tasks = new Map();
  // Every task the server took, forgotten ones included.
  const started = [];
  let sequence = DEFAULT_TASK_SEQUENCE;
  // Starts still to be taken with their answer lost: the task runs, the client hears nothing.
  let startAnswersToLose = 0;
  // While set, starts are taken and their answers wait for its promise: the task runs, the
  // answer is late.
  let startAnswersHeld = null;
  const releaseStartAnswers = () => {
    startAnswersHeld?.release();
    startAnswersHeld = null;
  };

  const find = (method, path) => {
    const exact = routes.get(`${method} ${path}`);
    if (exact) return exact;
    for (const [key, handler] of routes) {
      if (key.endsWith('*') && `${method} ${path}`.startsWith(key.slice(0, -1))) return handler;
    }
    return undefined;
  };

  // The real server verifies the Firebase ID token; the emulator's tokens are unsigned, so
  // the stand-in checks what it can: the project and a user id.
  const userOf = (recorded) => {
    const token = /^Bearer (\S+)$/.exec(recorded.headers.authorization ?? '')?.[1];
    const claims = token ? jwtClaims(token) : null;
    if (!claims || typeof claims.user_id !== 'string') return null;
    if (projectId && claims.aud !== projectId) return null;
    return claims.user_id;
  };

  // A write that fails (the emulator under load) fails this poll, and the next poll writes again:
  // a task reports COMPLETED only once its results are in the store, as the real server's do.
  async function complete(task) {
    if (!firestore || task.written) return;
    const base = `users/${task.uid}/tesmors/${task.tesmorId}`;
    const tesmor = await firestore.getDocument(base);
    const duration = typeof tesmor?.durationInSeconds === 'number' ? tesmor.durationInSeconds : 0;
    await firestore.setDocument(`${base}/data/transcriptData`, {
      title: STAND_IN_TRANSCRIPT_TITLE,
      transcriptObj: [{ start: 0, end: Math.max(1000, duration * 1000), speakerLabel: 'Local stand-in', text: STAND_IN_TRANSCRIPT_TEXT }],
      durationSeconds: duration,
    });
    await firestore.setDocument(`${base}/data/noteData`, { noteText: STAND_IN_NOTE_TEXT });
    if (tesmor) {
      // A meeting saved without a name is named by the server; a name the user gave stays.
      const unnamed = typeof tesmor.name !== 'string' || tesmor.name.trim() === '';
      await firestore.setDocument(base, unnamed ? { status: 'completed', name: STAND_IN_TRANSCRIPT_TITLE } : { status: 'completed' }, { merge: true });
    }
    task.written = true;
  }

  const defaults = {
    async 'POST /api/start-tesmors-task-desktop'(recorded) {
      const uid = userOf(recorded);
      if (!uid) return { status: 401, body: { message: 'Unauthorized' } };
      const body = parseJson(recorded.body);
      if (!body || typeof body.tesmorDocumentId !== 'string' || !body.tesmorDocumentId) {
        return { status: 400, body: { message: 'tesmorDocumentId is required' } };
      }
      if (body.userId !== uid) return { status: 403, body: { message: 'userId does not match the signed-in user' } };
      const id = randomUUID();
      tasks.set(id, { id, uid, tesmorId: body.tesmorDocumentId, body, steps: [...sequence], polls: 0, written: false });
      started.push({ id, tesmorId: body.tesmorDocumentId });
      if (startAnswersToLose > 0) {
        startAnswersToLose -= 1;
        return { destroy: true };
      }
      return { status: 200, body: { handle: { id } }, hold: startAnswersHeld?.promise };
    },
    async 'GET /api/get-tesmors-desktop-task-status/*'(recorded) {
      const uid = userOf(recorded);
      if (!uid) return { status: 401, body: 'Unauthorized' };
      const task = tasks.get(decodeURIComponent(recorded.path.split('/').pop()));
      if (!task || task.uid !== uid) return { status: 404, body: 'No such task' };
      const step = task.steps[Math.min(task.polls, task.steps.length - 1)];
      task.polls += 1;
      const status = typeof step === 'string' ? { taskStatus: step } : step;
      if (status.taskStatus === 'COMPLETED') await complete(task);
      return { status: 200, body: status };
    },
    async 'POST /api/chat'(recorded) {
      if (!userOf(recorded)) return { status: 401, body: { error: 'Unauthorized' } };
      const body = parseJson(recorded.body);
      if (!body || typeof body.newMessage !== 'string' || !Array.isArray(body.chatMessages)) {
        return { status: 400, body: { error: 'Invalid request', errorCode: 'VALIDATION_ERROR' } };
      }
      return { status: 200, body: { text: STAND_IN_CHAT_PREFIX + body.newMessage } };
    },
    async 'POST /api/exchangeCodeForTokens'(recorded) {
      if (!userOf(recorded)) return { status: 401, body: { error: 'Unauthorized' } };
      const body = parseJson(recorded.body) ?? {};
      const tokens = google?.exchangeCode(body.code, body.redirect_uri);
      if (!tokens) return { status: 400, statusText: 'Bad Request', body: { error: 'invalid_grant' } };
      return { status: 200, body: tokens };
    },
    async 'POST /api/refreshAccessToken'(recorded) {
      if (!userOf(recorded)) return { status: 401, body: { error: 'Unauthorized' } };
      const body = parseJson(recorded.body) ?? {};
      const tokens = google?.refresh(body.refresh_token);
      if (!tokens) return { status: 400, statusText: 'Bad Request', body: { error: 'invalid_grant' } };
      return { status: 200, body: tokens };
    },
  };
  const findDefault = (method, path) => {
    if (!withDefaults) return undefined;
    const key = `${method} ${path}`;
    if (defaults[key]) return defaults[key];
    const prefix = Object.keys(defaults).find((k) => k.endsWith('*') && key.startsWith(k.slice(0, -1)));
    return prefix ? defaults[prefix] : undefined;
  };

  const send = (request, response, reply) => {
    const status = reply.status ?? 200;
    const isText = typeof reply.body === 'string';
    const payload = reply.body === undefined ? '' : isText ? reply.body : JSON.stringify(reply.body);
    response.writeHead(status, reply.statusText ?? '', {
      ...corsHeaders(request),
      'Content-Type': isText ? 'text/plain' : 'application/json',
    });
    response.end(payload);
  };

  async function handle(request, response, path = null) {
    if (request.method === 'OPTIONS') {
      response.writeHead(204, corsHeaders(request));
      return response.end();
    }
    open += 1;
    response.once('close', () => (open -= 1));
    const url = new URL(path ?? request.url ?? '/', 'http://stand-in');
    const recorded = recordRequest(request, url, await readBody(request));
    requests.push(recorded);
    let reply;
    try {
      // A test's handler may answer nothing for a request it leaves to the default.
      const handler = find(recorded.method, recorded.path);
      reply = handler ? await handler(recorded) : undefined;
      if (reply === undefined) {
        const fallback = findDefault(recorded.method, recorded.path);
        reply = fallback ? await fallback(recorded) : { status: 404, body: 'no route' };
      }
    } catch (error) {
      reply = { status: 500, body: { message: `stand-in failure: ${error.message}`, error: String(error.message), errorCode: 'SERVER_ERROR' } };
    }
    if (reply.delayMs) await new Promise((resolve) => setTimeout(resolve, reply.delayMs));
    if (reply.hold) await reply.hold;
    if (reply.destroy) return request.socket.destroy();
    // A client that gave up (an aborted request) is not answered.
    if (response.destroyed) return;
    send(request, response, reply);
  }

  return {
    handle,
    requests,
    tasks,
    /** Requests to a path (without query). */
    requestsTo: (path) => requests.filter((request) => request.path === path),
    /** How many requests are under way: received, not answered, and not given up by the client. */
    openRequests: () => open,
    /**
     * Answers "METHOD /path" (a trailing "*" matches any rest of the path) instead of the
     * default; a handler that answers undefined leaves that request to the default.
     */
    route(key, handler) {
      routes.set(key, typeof handler === 'function' ? handler : () => handler);
    },
    /**
     * Statuses that tasks started from now on report, one per poll, the last one repeated:
     * texts ("PROCESSING", "COMPLETED") or whole answers ({taskStatus: "FAILED", error: {message}}).
     */
    scriptTasks(steps) {
      if (!Array.isArray(steps) || steps.length === 0) throw new Error('a task sequence needs at least one status');
      sequence = steps;
    },
    /**
     * Forgets the tasks started so far (all, or those of `tesmorId`), as a server that lost
     * them does: their status then answers 404 "No such task". Answers the ids forgotten.
     */
    forgetTasks(tesmorId) {
      const forgotten = [...tasks.values()].filter((task) => tesmorId === undefined || task.tesmorId === tesmorId);
      for (const task of forgotten) tasks.delete(task.id);
      return forgotten.map((task) => task.id);
    },
    /**
     * The next `count` task starts are taken (the task is made and runs) and then the
     * connection is dropped without an answer, as when a network change or sleep loses it.
     */
    loseStartAnswers(count = 1) {
      startAnswersToLose = count;
    },
    /**
     * Task starts from now on are taken (the task is made and runs) and answered only once the
     * answer returned here is called, as over a slow network; an answer whose client has gone
     * meanwhile reaches nobody. Answers the release, which may be called again.
     */
    holdStartAnswers() {
      releaseStartAnswers();
      let release;
      const promise = new Promise((resolve) => (release = resolve));
      startAnswersHeld = { promise, release };
      return () => {
        if (startAnswersHeld?.promise === promise) startAnswersHeld = null;
        release();
      };
    },
    /**
     * Runs the known tasks (all, or those of `tesmorId`) to their last scripted status, as the
     * real server runs a task whether or not anyone asks for its status: a COMPLETED end writes
     * the tesmor's documents.
     */
    async finishTasks(tesmorId) {
      for (const task of tasks.values()) {
        if (tesmorId !== undefined && task.tesmorId !== tesmorId) continue;
        task.polls = Math.max(task.polls, task.steps.length - 1);
        const last = task.steps[task.steps.length - 1];
        if ((typeof last === 'string' ? last : last.taskStatus) === 'COMPLETED') await complete(task);
      }
    },
    /** Tasks started (taken by the server), whatever became of their answers. */
    startedTasks: (tesmorId) => started.filter((task) => tesmorId === undefined || task.tesmorId === tesmorId),
    reset() {
      requests.length = 0;
      routes.clear();
      tasks.clear();
      started.length = 0;
      sequence = DEFAULT_TASK_SEQUENCE;
      startAnswersToLose = 0;
      releaseStartAnswers();
    },
  };
}

/** The stand-in on a loopback port of its own (for tests of the server client alone). */
export async function startServerStandIn(options = {}) {
  const standIn = createServerStandIn(options);
  const server = createServer((request, response) => void standIn.handle(request, response));
  const port = await listen(server, options.port ?? 0);
  return { ...standIn, url: `http://${LOOPBACK}:${port}`, close: () => closeServer(server) };
}
