// Loopback stand-in for the back-end server's REST API. A test sets the
// answer of each route; every request is recorded with its headers and body.
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface RecordedRequest {
  method: string;
  path: string;
  headers: IncomingMessage["headers"];
  /** Header names in the order they were sent. */
  headerOrder: string[];
  body: string;
  receivedAt: number;
}

export interface Reply {
  status?: number;
  statusText?: string;
  /** An object is sent as JSON; a string as it is. */
  body?: unknown;
  /** Wait this long before answering. */
  delayMs?: number;
  /** Answer only once this settles. */
  hold?: Promise<unknown>;
  /** Drop the connection without answering. */
  destroy?: boolean;
}

export type RouteHandler = (request: RecordedRequest) => Reply;

export interface ServerStandIn {
  url: string;
  requests: RecordedRequest[];
  /** Requests to a path (without query). */
  requestsTo(path: string): RecordedRequest[];
  /** Answers "METHOD /path" (a trailing "*" matches any rest of the path). */
  route(key: string, handler: RouteHandler | Reply): void;
  reset(): void;
  close(): Promise<void>;
}

function readBody(request: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    let body = "";
    request.setEncoding("utf8");
    request.on("data", (chunk: string) => (body += chunk));
    request.on("end", () => resolve(body));
    request.on("error", reject);
  });
}

export async function startServerStandIn(): Promise<ServerStandIn> {
  const requests: RecordedRequest[] = [];
  const routes = new Map<string, RouteHandler>();

  const find = (method: string, path: string): RouteHandler | undefined => {
    const exact = routes.get(`${method} ${path}`);
    if (exact) return exact;
    for (const [key, handler] of routes) {
      if (key.endsWith("*") && `${method} ${path}`.startsWith(key.slice(0, -1))) return handler;
    }
    return undefined;
  };

  const send = (response: ServerResponse, reply: Reply) => {
    const status = reply.status ?? 200;
    const isText = typeof reply.body === "string";
    const payload = reply.body === undefined ? "" : isText ? (reply.body as string) : JSON.stringify(reply.body);
    response.writeHead(status, reply.statusText ?? "", {
      "Content-Type": isText ? "text/plain" : "application/json",
    });
    response.end(payload);
  };

  const server = createServer(async (request, response) => {
    const url = new URL(request.url ?? "/", "http://stand-in");
    const headerOrder: string[] = [];
    for (let i = 0; i < request.rawHeaders.length; i += 2) headerOrder.push(request.rawHeaders[i].toLowerCase());
    const recorded: RecordedRequest = {
      method: request.method ?? "GET",
      path: url.pathname,
      headers: request.headers,
      headerOrder,
      body: await readBody(request),
      receivedAt: Date.now(),
    };
    requests.push(recorded);
    const handler = find(recorded.method, recorded.path);
    const reply: Reply = handler ? handler(recorded) : { status: 404, body: "no route" };
    if (reply.delayMs) await new Promise((resolve) => setTimeout(resolve, reply.delayMs));
    if (reply.hold) await reply.hold;
    if (reply.destroy) {
      request.socket.destroy();
      return;
    }
    send(response, reply);
  });

  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    requestsTo: (path) => requests.filter((request) => request.path === path),
    route(key, handler) {
      routes.set(key, typeof handler === "function" ? handler : () => handler);
    },
    reset() {
      requests.length = 0;
      routes.clear();
    },
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
