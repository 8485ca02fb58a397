// Loopback stand-in for the back-end server's REST API: the local stack's, with only the
// routes a test sets. Every request is recorded with its headers and body.
import { startServerStandIn as startShared } from "../../../scripts/stack/server.mjs";
import type { RecordedRequest, Reply, RouteHandler, ServerStandIn } from "../../../scripts/stack/server.mjs";

export type { RecordedRequest, Reply, RouteHandler, ServerStandIn };

export function startServerStandIn(): Promise<ServerStandIn> {
  return startShared({ defaults: false });
}
