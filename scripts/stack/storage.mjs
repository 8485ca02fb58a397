// Loopback stand-in for the Firebase Storage REST calls the web SDK makes: multipart
// upload, metadata (download URL), media download (with ranges, for playback), listing and
// delete. Every call is decided by the project's storage rules (ui/storage.rules, through
// storage-rules.mjs) for the user of the SDK's "Firebase <ID token>" header; as in Firebase,
// a download URL's token reads its object without them.
//
// Run as a process of its own: node storage.mjs --bucket NAME [--port N] [--rules FILE]; it
// prints {"port": N} on its first line. GET /_admin/objects lists what it holds (not routed by
// the front, so only local tools reach it).
import { randomUUID } from 'node:crypto';
import { createServer } from 'node:http';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { loadStorageRules } from './storage-rules.mjs';
import { LOOPBACK, bearer, closeServer, corsHeaders, listen, readBody, uidOfIdToken } from './util.mjs';

// Resolved when used: a test runner may load this module where its URL is not a file's.
const defaultRules = () => fileURLToPath(new URL('../../ui/storage.rules', import.meta.url));

function parseMultipart(contentType, body) {
  const boundary = /boundary=([^;]+)/.exec(contentType)?.[1];
  if (!boundary) throw new Error('no multipart boundary');
  const delimiter = Buffer.from(`--${boundary}`);
  const parts = [];
  let start = body.indexOf(delimiter);
  while (start !== -1) {
    const next = body.indexOf(delimiter, start + delimiter.length);
    if (next === -1) break;
    parts.push(body.subarray(start + delimiter.length + 2, next - 2));
    start = next;
  }
  const [metaPart, mediaPart] = parts.map((part) => part.subarray(part.indexOf('\r\n\r\n') + 4));
  if (!metaPart || !mediaPart) throw new Error('multipart body without metadata and media');
  return { metadata: JSON.parse(metaPart.toString('utf8')), bytes: Buffer.from(mediaPart) };
}

function resource(bucket, path, object) {
  return {
    bucket,
    name: path,
    generation: '1',
    metageneration: '1',
    contentType: object.contentType,
    size: String(object.bytes.length),
    timeCreated: object.updated,
    updated: object.updated,
    downloadTokens: object.downloadToken,
  };
}

// A listing as the SDK's list() reads it: the objects right below the prefix, and the
// folders there.
function listing(bucket, objects, prefix) {
  const prefixes = new Set();
  const items = [];
  for (const path of [...objects.keys()].sort()) {
    if (!path.startsWith(prefix)) continue;
    const rest = path.slice(prefix.length);
    const slash = rest.indexOf('/');
    if (slash === -1) items.push({ name: path, bucket });
    else prefixes.add(prefix + rest.slice(0, slash + 1));
  }
  return { prefixes: [...prefixes], items };
}

/**
 * Starts the stand-in; resolves {host, port, objects, requests, failPath(path, status), close()}.
 * `objects` maps an object path to {bytes, contentType, downloadToken, updated}. `rules`: the
 * rules file it enforces (ui/storage.rules).
 */
export async function startStorageStandIn({ bucket, port = 0, rules } = {}) {
  const allows = loadStorageRules(rules ?? defaultRules());
  const objects = new Map();
  const requests = [];
  const failures = new Map();
  const prefix = `/v0/b/${encodeURIComponent(bucket)}/o`;

  const answer = (request, response, status, body) => {
    response.writeHead(status, { ...corsHeaders(request), 'Content-Type': 'application/json' });
    response.end(body === undefined ? '' : JSON.stringify(body));
  };
  const notFound = (request, response) => answer(request, response, 404, { error: { code: 404, message: 'Not Found.' } });

  const server = createServer(async (request, response) => {
    const url = new URL(request.url ?? '/', 'http://stand-in');
    const method = request.method ?? 'GET';
    if (method === 'OPTIONS') {
      response.writeHead(204, corsHeaders(request));
      return response.end();
    }
    if (method === 'GET' && url.pathname === '/_admin/objects') {
      const list = [...objects].map(([path, o]) => ({ path, contentType: o.contentType, size: o.bytes.length }));
      return answer(request, response, 200, list);
    }
    if (!url.pathname.startsWith(prefix)) return notFound(request, response);

    const rest = url.pathname.slice(prefix.length);
    const path = rest.startsWith('/') ? decodeURIComponent(rest.slice(1)) : (url.searchParams.get('name') ?? '');
    const record = (status) => requests.push({ method, path, status });
    const body = await readBody(request);

    const failure = failures.get(path);
    if (failure) {
      record(failure);
      return answer(request, response, failure, { error: { code: failure, message: 'Injected failure.' } });
    }

    const existing = objects.get(path);
    const mediaWithToken =
      method === 'GET' &&
      url.searchParams.get('alt') === 'media' &&
      existing !== undefined &&
      url.searchParams.get('token') === existing.downloadToken;
    const listed = method === 'GET' && rest === '';
    const listPrefix = url.searchParams.get('prefix') ?? '';
    const ruleMethod = listed
      ? 'list'
      : method === 'POST'
        ? existing
          ? 'update'
          : 'create'
        : method === 'DELETE'
          ? 'delete'
          : method === 'GET'
            ? 'get'
            : null;
    const uid = uidOfIdToken(bearer(request, 'Firebase'));
    const allowed =
      mediaWithToken ||
      (ruleMethod !== null && allows({ method: ruleMethod, path: listed ? listPrefix : path, uid, bucket }));
    if (!allowed) {
      record(403);
      return answer(request, response, 403, { error: { code: 403, message: 'Permission denied.' } });
    }
    if (listed) {
      record(200);
      return answer(request, response, 200, listing(bucket, objects, listPrefix));
    }

    if (method === 'POST' && rest === '') {
      let parsed;
      try {
        parsed = parseMultipart(request.headers['content-type'] ?? '', body);
      } catch (error) {
        record(400);
        return answer(request, response, 400, { error: { code: 400, message: String(error.message) } });
      }
      const stored = {
        bytes: parsed.bytes,
        contentType: String(parsed.metadata.contentType ?? 'application/octet-stream'),
        downloadToken: randomUUID(),
        updated: new Date().toISOString(),
      };
      objects.set(path, stored);
      record(200);
      return answer(request, response, 200, resource(bucket, path, stored));
    }
    if (!existing) {
      record(404);
      return notFound(request, response);
    }
    if (method === 'GET' && url.searchParams.get('alt') === 'media') {
      record(200);
      const size = existing.bytes.length;
      const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range ?? '');
      const headers = { ...corsHeaders(request), 'Content-Type': existing.contentType, 'Accept-Ranges': 'bytes' };
      if (range && (range[1] || range[2])) {
        let start = range[1] ? Number(range[1]) : Math.max(0, size - Number(range[2]));
        let end = range[1] && range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
        if (start >= size || start > end) {
          response.writeHead(416, { ...headers, 'Content-Range': `bytes */${size}` });
          return response.end();
        }
        response.writeHead(206, { ...headers, 'Content-Range': `bytes ${start}-${end}/${size}`, 'Content-Length': end - start + 1 });
        return response.end(existing.bytes.subarray(start, end + 1));
      }
      response.writeHead(200, { ...headers, 'Content-Length': size });
      return response.end(existing.bytes);
    }
    if (method === 'GET') {
      record(200);
      return answer(request, response, 200, resource(bucket, path, existing));
    }
    if (method === 'DELETE') {
      objects.delete(path);
      record(204);
      response.writeHead(204, corsHeaders(request));
      return response.end();
    }
    record(405);
    answer(request, response, 405, { error: { code: 405, message: 'Method not allowed.' } });
  });

  const bound = await listen(server, port);
  return {
    host: `${LOOPBACK}:${bound}`,
    port: bound,
    objects,
    requests,
    failPath: (path, status) => failures.set(path, status),
    close: () => closeServer(server),
  };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const arg = (name) => {
    const i = process.argv.indexOf(name);
    return i === -1 ? undefined : process.argv[i + 1];
  };
  const bucket = arg('--bucket');
  if (!bucket) {
    console.error('usage: storage.mjs --bucket NAME [--port N] [--rules FILE]');
    process.exit(2);
  }
  const standIn = await startStorageStandIn({ bucket, port: Number(arg('--port') ?? 0), rules: arg('--rules') });
  process.stdout.write(`${JSON.stringify({ port: standIn.port })}\n`);
  const stop = () => standIn.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
