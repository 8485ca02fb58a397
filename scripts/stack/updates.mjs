// The update server of the local stack: HTTPS on loopback with the stack's own CA, serving
// the release manifest at /releases/latest.json and packages signed with the stack's minisign
// key. Until a test publishes a release, the manifest offers the running version (no update).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { LOOPBACK, closeServer, listen } from './util.mjs';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));

// The version of project() in CMakeLists.txt, the app's one version.
export function appVersion() {
  return /^project\(tesmors VERSION ([0-9.]+)/m.exec(readFileSync(join(ROOT, 'CMakeLists.txt'), 'utf8'))[1];
}

export function ensureKeys(keysDir) {
  execFileSync(join(ROOT, 'scripts/stack/keys.sh'), [keysDir], { stdio: ['ignore', 'ignore', 'inherit'] });
  return {
    caFile: join(keysDir, 'ca.pem'),
    pubkey: readFileSync(join(keysDir, 'update.pub')).toString('base64'),
    secretKey: join(keysDir, 'update.sec'),
  };
}

export async function startUpdateServer({ keysDir, port = 0, target = `linux-${process.arch === 'x64' ? 'x86_64' : process.arch}` }) {
  const keys = ensureKeys(keysDir);
  const work = mkdtempSync(join(tmpdir(), 'tesmors-updates-'));
  const files = new Map();
  const requests = [];
  let manifest = null;
  let base = '';

  const server = createServer(
    { key: readFileSync(join(keysDir, 'server.key')), cert: readFileSync(join(keysDir, 'server.pem')) },
    (request, response) => {
      const url = new URL(request.url ?? '/', 'https://stand-in');
      requests.push({ method: request.method, path: url.pathname, at: Date.now() });
      if (request.method === 'GET' && url.pathname === '/releases/latest.json') {
        const body = JSON.stringify(
          manifest ?? { version: appVersion(), notes: 'No newer release on the local stack.', pub_date: new Date().toISOString(), platforms: {} },
        );
        response.writeHead(200, { 'Content-Type': 'application/json' });
        return response.end(body);
      }
      const file = files.get(url.pathname);
      if (request.method === 'GET' && file) {
        response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': file.length });
        return response.end(file);
      }
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      response.end('not found');
    },
  );
  const bound = await listen(server, port);
  base = `https://${LOOPBACK}:${bound}`;

  return {
    url: base,
    port: bound,
    /** The listening server itself, for the network cut (stack.mjs). */
    listener: server,
    manifestUrl: `${base}/releases/latest.json`,
    caFile: keys.caFile,
    pubkey: keys.pubkey,
    requests,
    /**
     * Offers a release: the bytes (the new executable) are signed with the stack's key.
     * `signWith` names another minisign secret key, to offer a package the app must refuse.
     */
    publish({ version, bytes, notes = 'A release of the local stack.', date = new Date().toISOString(), signWith }) {
      const name = `tesmors-${version}`;
      const path = join(work, name);
      writeFileSync(path, bytes);
      execFileSync('minisign', ['-S', '-s', signWith ?? keys.secretKey, '-m', path, '-x', `${path}.minisig`, '-t', `release ${version}`], {
        stdio: ['ignore', 'ignore', 'pipe'],
      });
      files.set(`/releases/files/${name}`, Buffer.from(bytes));
      manifest = {
        version,
        notes,
        pub_date: date,
        platforms: {
          [target]: { url: `${base}/releases/files/${name}`, signature: readFileSync(`${path}.minisig`).toString('base64') },
        },
      };
      return manifest;
    },
    /** Back to offering the running version. */
    reset() {
      manifest = null;
      files.clear();
      requests.length = 0;
    },
    close: async () => {
      await closeServer(server);
      rmSync(work, { recursive: true, force: true });
    },
  };
}
