// The local service stack: one loopback front on 127.0.0.1:8888 that routes by path prefix to
// the Firebase Auth and Firestore emulators, the Storage stand-in (a process of its own) and
// the in-process stand-ins of the back-end server, Google's and Apple's sign-in pages, the
// Google Calendar API and the product's web pages; beside it, the HTTPS update server.
// Tests import start(); scripts/stack.sh runs the same code as a background process.
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { request as httpRequest, createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { startAuthEmulator, startFirestoreEmulator } from './emulators.mjs';
import { authAdmin, firestoreAdmin } from './firestore-admin.mjs';
import { createGoogleStandIn } from './google.mjs';
import { createNetworkCut } from './network-cut.mjs';
import { createServerStandIn } from './server.mjs';
import { startUpdateServer } from './updates.mjs';
import { createWebStandIn } from './web.mjs';
import { LOOPBACK, closeServer, collectOutput, corsHeaders, jwtClaims, listen, readBody, sendJson, stopChild } from './util.mjs';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const HERE = fileURLToPath(new URL('.', import.meta.url));

// The local build's addresses and identities: one source, shared with the front-end's build
// settings (ui/shared/config/build.ts) and the host's (cmake/settings.cmake).
export const LOCAL = JSON.parse(readFileSync(join(ROOT, 'ui/shared/config/local-stack.json'), 'utf8'));
export const FRONT_PORT = Number(new URL(LOCAL.front).port);
export const UPDATE_PORT = Number(new URL(LOCAL.updateEndpoint).port);
export const PROJECT_ID = LOCAL.firebase.projectId;
export const API_KEY = LOCAL.firebase.apiKey;
export const BUCKET = LOCAL.firebase.storageBucket;
export const GOOGLE_CLIENT_ID = LOCAL.googleClientId;
export const APPLE_SERVICES_ID = LOCAL.appleServicesId;
export const DEFAULT_KEYS_DIR = join(ROOT, 'build/stack-keys');

/** Path prefixes of the front, each with what serves it. */
export const PREFIXES = {
  auth: ['/identitytoolkit.googleapis.com/', '/securetoken.googleapis.com/', '/emulator/auth/'],
  firestore: ['/google.firestore.v1.Firestore/', '/v1/projects/'],
  storage: ['/v0/b/'],
  server: LOCAL.prefixes.server,
  calendar: LOCAL.prefixes.googleApi,
  googleAccounts: LOCAL.prefixes.googleAccounts,
  apple: LOCAL.prefixes.appleId,
  web: LOCAL.prefixes.web,
};

export function addresses(port = FRONT_PORT, updatePort = UPDATE_PORT) {
  const front = `http://${LOOPBACK}:${port}`;
  return {
    front,
    apiUrl: `${front}${PREFIXES.server}`,
    googleApiUrl: `${front}${PREFIXES.calendar}`,
    googleAccountsUrl: `${front}${PREFIXES.googleAccounts}`,
    appleIdUrl: `${front}${PREFIXES.apple}`,
    webUrl: `${front}${PREFIXES.web}`,
    updateEndpoint: `https://${LOOPBACK}:${updatePort}${new URL(LOCAL.updateEndpoint).pathname}`,
  };
}

// Real Firebase refuses an ID token (of any provider) that carries a nonce when the request
// sends no raw nonce, or one whose SHA-256 is not that nonce; the Auth emulator does not look,
// so the front does. Every ID-token sign-in that
// reaches the front is written down in `idpSignIns` ({providerId, sub, email, at}).
async function proxyAuth(request, response, port, idpSignIns) {
  if (request.method !== 'POST' || !request.url.startsWith('/identitytoolkit.googleapis.com/v1/accounts:signInWithIdp')) {
    return proxy(request, response, port);
  }
  const body = await readBody(request);
  let refusal = null;
  try {
    const postBody = new URLSearchParams(JSON.parse(body.toString('utf8')).postBody ?? '');
    const claims = jwtClaims(postBody.get('id_token'));
    idpSignIns.push({ providerId: postBody.get('providerId'), sub: claims?.sub ?? null, email: claims?.email ?? null, at: Date.now() });
    const nonce = postBody.get('nonce');
    if (claims?.nonce && (!nonce || createHash('sha256').update(nonce).digest('hex') !== claims.nonce)) {
      refusal = nonce ? 'MISSING_OR_INVALID_NONCE : Nonce does not match.' : 'MISSING_OR_INVALID_NONCE : Nonce is missing in the request.';
    }
  } catch {
    // not ours to judge: the emulator answers
  }
  if (refusal) {
    return sendJson(request, response, 400, { error: { code: 400, message: refusal, errors: [{ message: refusal, domain: 'global', reason: 'invalid' }] } });
  }
  proxy(request, response, port, body);
}

function proxy(request, response, port, body = null) {
  const upstream = httpRequest(
    { host: LOOPBACK, port, method: request.method, path: request.url, headers: { ...request.headers, host: `${LOOPBACK}:${port}` } },
    (answer) => {
      response.writeHead(answer.statusCode ?? 502, answer.statusMessage, answer.headers);
      answer.pipe(response);
    },
  );
  upstream.on('error', (error) => {
    if (!response.headersSent) sendJson(request, response, 502, { error: `local stack: upstream failed: ${error.message}` });
    else response.destroy();
  });
  if (body) upstream.end(body);
  else request.pipe(upstream);
}

// Children of one stack, so an interrupted test run does not leave them behind.
const liveChildren = new Set();
process.once('exit', () => {
  for (const child of liveChildren) try { child.kill('SIGKILL'); } catch {}
});

async function startStorageProcess(bucket) {
  const child = spawn(process.execPath, [join(HERE, 'storage.mjs'), '--bucket', bucket], { stdio: ['ignore', 'pipe', 'pipe'] });
  liveChildren.add(child);
  child.once('exit', () => liveChildren.delete(child));
  const output = collectOutput(child);
  const first = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => resolve(line));
    child.once('exit', () => reject(new Error(`Storage stand-in exited during start-up:\n${output()}`)));
  });
  const { port } = JSON.parse(first);
  return {
    port,
    host: `${LOOPBACK}:${port}`,
    pid: child.pid,
    /** What it holds: [{path, contentType, size}]. */
    objects: async () => (await fetch(`http://${LOOPBACK}:${port}/_admin/objects`)).json(),
    stop: () => stopChild(child, 'SIGTERM'),
  };
}

/** A test home's default web browser: the handler below, through the desktop's URL handlers. */
function testBrowser(runDir) {
  const logFile = join(runDir, 'browser.jsonl');
  writeFileSync(logFile, '');
  const read = () =>
    readFileSync(logFile, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((line) => JSON.parse(line));
  return {
    logFile,
    /**
     * Makes the handler the default browser of the home that `env` describes (HOME,
     * XDG_DATA_HOME, XDG_CONFIG_HOME), for http and https links; with appExe, also makes that
     * executable the handler of tesmors:// links there (scripts/install-desktop-entry.sh).
     */
    register(env, { appExe } = {}) {
      const dataHome = env.XDG_DATA_HOME || join(env.HOME, '.local/share');
      const apps = join(dataHome, 'applications');
      mkdirSync(apps, { recursive: true });
      const plain = (p) => {
        if (!/^[A-Za-z0-9/._+,:@=-]+$/.test(p)) throw new Error(`path needs quoting in a desktop entry: ${p}`);
        return p;
      };
      writeFileSync(
        join(apps, 'tesmors-test-browser.desktop'),
        [
          '[Desktop Entry]',
          'Type=Application',
          'Name=Tesmors test browser',
          `Exec=${plain(process.execPath)} ${plain(join(HERE, 'test-browser.mjs'))} --log ${plain(logFile)} %u`,
          'MimeType=x-scheme-handler/http;x-scheme-handler/https;',
          'NoDisplay=true',
          '',
        ].join('\n'),
      );
      const opts = { env: { ...process.env, ...env }, stdio: 'ignore' };
      try { execFileSync('update-desktop-database', [apps], opts); } catch {}
      for (const scheme of ['http', 'https']) {
        execFileSync('xdg-mime', ['default', 'tesmors-test-browser.desktop', `x-scheme-handler/${scheme}`], opts);
      }
      if (appExe) execFileSync(join(ROOT, 'scripts/install-desktop-entry.sh'), [appExe], opts);
    },
    /** Every visit: {url (as given), visited, handedOff (the tesmors:// link), held, status, error}. */
    visits: read,
    /** While on, the browser keeps the tesmors:// link it reaches (`held`) instead of opening it. */
    hold(on = true) {
      if (on) writeFileSync(`${logFile}.hold`, '');
      else rmSync(`${logFile}.hold`, { force: true });
    },
    /** The URLs the handler was given, in order. */
    urls: () => read().map((visit) => visit.url),
    clear: () => writeFileSync(logFile, ''),
  };
}

/**
 * Starts the stack. Options: port (8888), updatePort (8443; 0 picks a free one), keysDir
 * (the update key and CA the local build trusts; build/stack-keys), projectId, apiKey, bucket.
 * Resolves a handle; see README.md.
 */
export async function start(options = {}) {
  const port = options.port ?? FRONT_PORT;
  const projectId = options.projectId ?? PROJECT_ID;
  const apiKey = options.apiKey ?? API_KEY;
  const bucket = options.bucket ?? BUCKET;
  const keysDir = options.keysDir ?? (process.env.TESMORS_STACK_KEYS || DEFAULT_KEYS_DIR);
  const runDir = mkdtempSync(join(tmpdir(), 'tesmors-stack-'));
  const stops = [];
  const stopAll = async () => {
    for (const stop of stops.reverse()) await stop().catch(() => {});
    stops.length = 0;
    rmSync(runDir, { recursive: true, force: true });
  };

  try {
    // The front first: a taken port fails at once, before the slower emulators start.
    const front = createServer();
    const frontPort = await listen(front, port);
    stops.push(() => closeServer(front));
    const urls = addresses(frontPort, options.updatePort ?? UPDATE_PORT);

    // Started together; when one fails, the others are stopped once they are up.
    const results = await Promise.allSettled([
      startFirestoreEmulator({ projectId }),
      startAuthEmulator({ projectId }),
      startStorageProcess(bucket),
      startUpdateServer({ keysDir, port: options.updatePort ?? UPDATE_PORT }),
    ]);
    for (const result of results) {
      if (result.status === 'fulfilled') stops.push(result.value.stop ?? result.value.close);
    }
    const failure = results.find((result) => result.status === 'rejected');
    if (failure) throw failure.reason;
    const [firestoreEmu, authEmu, storage, updates] = results.map((result) => result.value);
    urls.updateEndpoint = updates.manifestUrl;

    const firestore = firestoreAdmin(firestoreEmu.host, projectId);
    const auth = authAdmin(authEmu.host, projectId, apiKey, `${LOOPBACK}:${frontPort}`);
    const google = createGoogleStandIn({ webBase: urls.webUrl });
    const server = createServerStandIn({ projectId, firestore, google });
    const web = createWebStandIn();
    const idpSignIns = [];

    // Everything the app reaches on the stack: the front and the update server.
    const network = createNetworkCut({ ports: [frontPort, updates.port], servers: [front, updates.listener] });
    stops.push(async () => network.restore());

    // While a test holds them, the page's document writes wait at the front (reads and listens go on).
    let firestoreWriteHold = null;
    let releaseFirestoreWrites = () => {};
    const FIRESTORE_WRITES = '/google.firestore.v1.Firestore/Write/';

    // While a test holds them, uploads to the file store wait at the front, as on a network
    // that takes no data; downloads and metadata go on.
    let storageUploadHold = null;
    let releaseStorageUploads = () => {};
    const isStorageUpload = (request) => request.method === 'POST' || request.method === 'PUT';

    // A fault a test may switch on: the next `count` reads of the document store are refused
    // (503), as by a store that is briefly out of reach. Reads are the SDK's listen channel
    // (every get and query of the web SDK goes through it) and the REST reads; writes pass.
    const refusal = { left: 0, refused: 0 };
    const isStoreRead = (request, path) =>
      request.method !== 'OPTIONS' &&
      (path.startsWith('/google.firestore.v1.Firestore/Listen') ||
        (path.startsWith('/v1/projects/') && (request.method === 'GET' || /:(runQuery|batchGet|runAggregationQuery|listen)\b/.test(path))));

    // A held request goes on once the hold ends, unless its client gave up meanwhile (a page
    // that was left, a request aborted): a network delivers nothing of a request nobody waits for.
    const afterHold = (hold, request, response, go) => {
      let gone = false;
      response.once('close', () => (gone = true));
      hold.then(() => (gone ? request.destroy() : go()));
    };
    // A fault a test may switch on: the next `count` deletions of stored files are refused as
    // Storage refuses one its rules deny (403, "Permission denied."); the files stay.
    const storageDeleteRefusal = { left: 0, refused: 0 };

    const under = (path, prefix) => path === prefix || path.startsWith(`${prefix}/`) || path.startsWith(`${prefix}?`);
    const rest = (path, prefix) => path.slice(prefix.length) || '/';
    front.on('request', (request, response) => {
      const path = request.url ?? '/';
      if (PREFIXES.auth.some((p) => path.startsWith(p))) return void proxyAuth(request, response, authEmu.port, idpSignIns);
      if (PREFIXES.firestore.some((p) => path.startsWith(p))) {
        if (refusal.left > 0 && isStoreRead(request, path)) {
          refusal.left -= 1;
          refusal.refused += 1;
          return sendJson(request, response, 503, { error: { code: 503, message: 'local stack: reads refused for a test', status: 'UNAVAILABLE' } });
        }
        const hold = path.startsWith(FIRESTORE_WRITES) ? firestoreWriteHold : null;
        if (hold) return afterHold(hold, request, response, () => proxy(request, response, firestoreEmu.port));
        return proxy(request, response, firestoreEmu.port);
      }
      if (PREFIXES.storage.some((p) => path.startsWith(p))) {
        if (storageDeleteRefusal.left > 0 && request.method === 'DELETE') {
          storageDeleteRefusal.left -= 1;
          storageDeleteRefusal.refused += 1;
          return sendJson(request, response, 403, { error: { code: 403, message: 'Permission denied.' } });
        }
        const hold = isStorageUpload(request) ? storageUploadHold : null;
        if (hold) return afterHold(hold, request, response, () => proxy(request, response, storage.port));
        return proxy(request, response, storage.port);
      }
      if (under(path, PREFIXES.server)) return void server.handle(request, response, rest(path, PREFIXES.server));
      if (under(path, PREFIXES.calendar)) return void google.calendar(request, response, rest(path, PREFIXES.calendar));
      if (under(path, PREFIXES.googleAccounts)) return void google.accounts(request, response, rest(path, PREFIXES.googleAccounts));
      if (under(path, PREFIXES.apple)) return void google.apple(request, response, rest(path, PREFIXES.apple));
      if (under(path, PREFIXES.web)) return void web(request, response, rest(path, PREFIXES.web));
      if (path === '/_stack/health') return sendJson(request, response, 200, { ok: true });
      if (request.method === 'OPTIONS') {
        response.writeHead(204, corsHeaders(request));
        return response.end();
      }
      sendJson(request, response, 404, { error: `local stack: no service under ${path.split('?')[0]}` });
    });

    const browser = testBrowser(runDir);
    const handle = {
      ...urls,
      port: frontPort,
      projectId,
      apiKey,
      bucket,
      googleClientId: GOOGLE_CLIENT_ID,
      appleServicesId: APPLE_SERVICES_ID,
      emulators: { auth: authEmu.host, firestore: firestoreEmu.host, storage: storage.host },
      pids: [firestoreEmu.pid, authEmu.pid, storage.pid],
      auth: Object.assign(auth, { idpSignIns }),
      firestore,
      server,
      google,
      storage,
      updates,
      browser,
      /**
       * Holds the web client's document writes (its Firestore write stream) at the front until
       * the answered function is called; everything else goes on.
       */
      holdFirestoreWrites() {
        let release;
        const hold = new Promise((resolve) => (release = resolve));
        firestoreWriteHold = hold;
        releaseFirestoreWrites = () => {
          if (firestoreWriteHold === hold) firestoreWriteHold = null;
          release();
        };
        return releaseFirestoreWrites;
      },
      /**
       * Holds uploads to the file store at the front until the answered function is called;
       * downloads and metadata reads go on. An upload its client gave up meanwhile is dropped.
       */
      holdStorageUploads() {
        let release;
        const hold = new Promise((resolve) => (release = resolve));
        storageUploadHold = hold;
        releaseStorageUploads = () => {
          if (storageUploadHold === hold) storageUploadHold = null;
          release();
        };
        return releaseStorageUploads;
      },
      /**
       * Cuts every connection to the stack (the front and the update server): 'refused', as
       * with the Wi-Fi off (new connections refused at once, open ones reset), or 'hanging', as
       * on a captive portal (packets vanish: connections stall with no answer). Answers the
       * function that restores it; needs the test environment's own network namespace.
       */
      cutNetwork(mode) {
        network.cut(mode);
        return () => network.restore();
      },
      restoreNetwork: () => network.restore(),
      /** 'refused', 'hanging' or null. */
      networkCut: () => network.mode,
      faults: {
        /** Refuses the next `count` reads of the document store (0 ends a refusal early). */
        refuseStoreReads(count) {
          refusal.left = count;
        },
        /** How many reads were refused since the last reset. */
        refusedStoreReads: () => refusal.refused,
        /** Refuses the next `count` deletions of stored files with 403 (0 ends a refusal early). */
        refuseStorageDeletes(count) {
          storageDeleteRefusal.left = count;
        },
        /** How many deletions were refused since the last reset. */
        refusedStorageDeletes: () => storageDeleteRefusal.refused,
      },
      /**
       * Ends every hold, cut and refusal a test left on (one that failed while holding them);
       * the emulators keep their data.
       */
      release() {
        network.restore();
        browser.hold(false);
        refusal.left = 0;
        storageDeleteRefusal.left = 0;
        releaseFirestoreWrites();
        releaseStorageUploads();
      },
      /** Empties the emulators and forgets what the stand-ins recorded. */
      async reset() {
        handle.release();
        await Promise.all([auth.reset(), firestore.reset()]);
        server.reset();
        google.reset();
        updates.reset();
        browser.clear();
        idpSignIns.length = 0;
        refusal.refused = 0;
        storageDeleteRefusal.refused = 0;
      },
      stop: stopAll,
    };
    return handle;
  } catch (error) {
    await stopAll();
    throw error;
  }
}


