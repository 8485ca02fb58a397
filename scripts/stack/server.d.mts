// Types of server.mjs for the front-end's TypeScript tests.
import type { IncomingHttpHeaders, IncomingMessage, ServerResponse } from "node:http";

export interface RecordedRequest {
  method: string;
  path: string;
  query: string;
  headers: IncomingHttpHeaders;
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

/** Answering undefined leaves the request to the default answer. */
export type RouteHandler = (request: RecordedRequest) => Reply | undefined | Promise<Reply | undefined>;
export type TaskStep = string | { taskStatus: string; error?: { message?: string } };

export interface ServerStandInCore {
  handle(request: IncomingMessage, response: ServerResponse, path?: string | null): Promise<void>;
  requests: RecordedRequest[];
  requestsTo(path: string): RecordedRequest[];
  openRequests(): number;
  route(key: string, handler: RouteHandler | Reply): void;
  scriptTasks(steps: TaskStep[]): void;
  /** Forgets the tasks started so far (all, or those of the tesmor); answers their ids. */
  forgetTasks(tesmorId?: string): string[];
  /** The next `count` starts are taken and their connection dropped without an answer. */
  loseStartAnswers(count?: number): void;
  /** Runs the known tasks (all, or the tesmor's) to their last status, as if polled to the end. */
  finishTasks(tesmorId?: string): Promise<void>;
  /** Every task taken since the last reset, forgotten ones included. */
  startedTasks(tesmorId?: string): Array<{ id: string; tesmorId: string }>;
  reset(): void;
}

export interface ServerStandIn extends ServerStandInCore {
  url: string;
  close(): Promise<void>;
}

export interface ServerStandInOptions {
  projectId?: string;
  firestore?: unknown;
  google?: unknown;
  defaults?: boolean;
  port?: number;
}

export const STAND_IN_TRANSCRIPT_TITLE: string;
export const STAND_IN_TRANSCRIPT_TEXT: string;
export const STAND_IN_NOTE_TEXT: string;
export const STAND_IN_CHAT_PREFIX: string;
export const DEFAULT_TASK_SEQUENCE: string[];
export function createServerStandIn(options?: ServerStandInOptions): ServerStandInCore;
export function startServerStandIn(options?: ServerStandInOptions): Promise<ServerStandIn>;
