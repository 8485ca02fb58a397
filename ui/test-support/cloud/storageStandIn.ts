// Loopback stand-in for the Firebase Storage REST calls the web SDK makes:
// multipart upload, metadata (download URL), media download and delete.
// Like the project's storage rules, it lets a user reach only objects under
// their own uid, taken from the SDK's "Firebase <ID token>" header.
import { randomUUID } from "node:crypto";
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface StoredObject {
  bytes: Buffer;
  contentType: string;
  downloadToken: string;
  updated: string;
}

export interface StorageRequest {
  method: string;
  /** Object path, decoded ("<uid>/savedTesmors/<id>.m4a"). */
  path: string;
  /** Status answered. */
  status: number;
}

export interface StorageStandIn {
  host: string;
  objects: Map<string, StoredObject>;
  requests: StorageRequest[];
  /** Answers every request for this object path with the status instead. */
  failPath(path: string, status: number): void;
  close(): Promise<void>;
}

function readBody(request: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => resolve(Buffer.concat(chunks)));
    request.on("error", reject);
  });
}

// The Auth emulator's ID tokens are unsigned JWTs; only the uid is needed.
function uidOf(request: IncomingMessage): string | null {
  const header = request.headers.authorization ?? "";
  const match = /^Firebase (\S+)$/.exec(header);
  if (!match) return null;
  try {
    const payload = JSON.parse(Buffer.from(match[1].split(".")[1], "base64url").toString("utf8"));
    return typeof payload.user_id === "string" ? payload.user_id : (payload.sub ?? null);
  } catch {
    return null;
  }
}

function parseMultipart(contentType: string, body: Buffer): { metadata: Record<string, unknown>; bytes: Buffer } {
  const boundary = /boundary=([^;]+)/.exec(contentType)?.[1];
  if (!boundary) throw new Error("no multipart boundary");
  const delimiter = Buffer.from(`--${boundary}`);
  const parts: Buffer[] = [];
  let start = body.indexOf(delimiter);
  while (start !== -1) {
    const next = body.indexOf(delimiter, start + delimiter.length);
    if (next === -1) break;
    parts.push(body.subarray(start + delimiter.length + 2, next - 2));
    start = next;
  }
  const [metaPart, mediaPart] = parts.map((part) => {
    const split = part.indexOf("\r\n\r\n");
    return part.subarray(split + 4);
  });
  return { metadata: JSON.parse(metaPart.toString("utf8")), bytes: Buffer.from(mediaPart) };
}

function resource(bucket: string, path: string, object: StoredObject) {
  return {
    bucket,
    name: path,
    generation: "1",
    metageneration: "1",
    contentType: object.contentType,
    size: String(object.bytes.length),
    timeCreated: object.updated,
    updated: object.updated,
    downloadTokens: object.downloadToken,
  };
}

export async function startStorageStandIn(bucket: string): Promise<StorageStandIn> {
  const objects = new Map<string, StoredObject>();
  const requests: StorageRequest[] = [];
  const failures = new Map<string, number>();
  const prefix = `/v0/b/${encodeURIComponent(bucket)}/o`;

  const answer = (response: ServerResponse, status: number, body?: unknown) => {
    response.writeHead(status, {
      "Content-Type": "application/json",
      "Access-Control-Allow-Origin": "*",
    });
    response.end(body === undefined ? "" : JSON.stringify(body));
  };
  const notFound = (response: ServerResponse) => answer(response, 404, { error: { code: 404, message: "Not Found." } });

  const server = createServer(async (request, response) => {
    const url = new URL(request.url ?? "/", "http://stand-in");
    const method = request.method ?? "GET";
    if (method === "OPTIONS") {
      response.writeHead(204, {
        "Access-Control-Allow-Origin": "*",
        "Access-Control-Allow-Methods": "GET, POST, DELETE",
        // "*" would not cover Authorization.
        "Access-Control-Allow-Headers": request.headers["access-control-request-headers"] ?? "",
      });
      return response.end();
    }
    if (!url.pathname.startsWith(prefix)) return notFound(response);

    const rest = url.pathname.slice(prefix.length);
    const path = rest.startsWith("/") ? decodeURIComponent(rest.slice(1)) : (url.searchParams.get("name") ?? "");
    const record = (status: number) => requests.push({ method, path, status });
    const body = await readBody(request);

    const failure = failures.get(path);
    if (failure) {
      record(failure);
      return answer(response, failure, { error: { code: failure, message: "Injected failure." } });
    }

    const existing = objects.get(path);
    const mediaWithToken =
      method === "GET" &&
      url.searchParams.get("alt") === "media" &&
      existing !== undefined &&
      url.searchParams.get("token") === existing.downloadToken;
    const uid = uidOf(request);
    if (!mediaWithToken && (!uid || !path.startsWith(`${uid}/`))) {
      record(403);
      return answer(response, 403, { error: { code: 403, message: "Permission denied." } });
    }

    if (method === "POST" && rest === "") {
      const { metadata, bytes } = parseMultipart(request.headers["content-type"] ?? "", body);
      const stored: StoredObject = {
        bytes,
        contentType: String(metadata.contentType ?? "application/octet-stream"),
        downloadToken: randomUUID(),
        updated: new Date().toISOString(),
      };
      objects.set(path, stored);
      record(200);
      return answer(response, 200, resource(bucket, path, stored));
    }
    if (!existing) {
      record(404);
      return notFound(response);
    }
    if (method === "GET" && url.searchParams.get("alt") === "media") {
      record(200);
      response.writeHead(200, { "Content-Type": existing.contentType, "Access-Control-Allow-Origin": "*" });
      return response.end(existing.bytes);
    }
    if (method === "GET") {
      record(200);
      return answer(response, 200, resource(bucket, path, existing));
    }
    if (method === "DELETE") {
      objects.delete(path);
      record(204);
      response.writeHead(204, { "Access-Control-Allow-Origin": "*" });
      return response.end();
    }
    record(405);
    answer(response, 405, { error: { code: 405, message: "Method not allowed." } });
  });

  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    host: `127.0.0.1:${port}`,
    objects,
    requests,
    failPath: (path, status) => failures.set(path, status),
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
