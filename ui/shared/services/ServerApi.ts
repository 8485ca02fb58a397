// Client of the back-end server. Every call carries the signed-in user's
// Firebase ID token, which must never reach a log.
import type { Auth, User } from "firebase/auth";
import { DEFAULT_API_URL, apiUrl } from "@/shared/config/build";
import { asError } from "@/shared/lib/errors";
import { AUTH_NETWORK_FAILED, authErrorCode } from "./authHelpers";
import { auth as firebaseAuth } from "./firebaseApp";
import type { ChatMessage } from "./tesmorStore";

/** The product's server; NEXT_PUBLIC_API_URL overrides it at build time. */
export { DEFAULT_API_URL };

export function apiBaseUrl(): string {
  return apiUrl();
}

/** Only `user` of a sign-in context is read. */
export interface AuthContextLike {
  user: User | null;
}

export interface StartTesmorsTaskBody {
  userId: string;
  tesmorDocumentId: string;
  transcriptLanguageCode: string;
  outputLanguageCode: string;
}

export interface StartTesmorsTaskResponse {
  handle: { id: string };
}

export interface TaskStatusResponse {
  taskStatus: "COMPLETED" | "FAILED" | string;
  error?: { message?: string };
}

export interface CalendarTokenResponse {
  access_token: string;
  refresh_token?: string;
  expires_in?: number;
}

const TAG = "[ServerApi]";

async function standardHeaders(user: User | null | undefined): Promise<Record<string, string>> {
  return {
    "Content-Type": "application/json",
    Authorization: `Bearer ${await idToken(user)}`,
    "X-Platform": "desktop",
  };
}

async function readJson(response: Response): Promise<Record<string, unknown>> {
  try {
    const body = await response.json();
    return body && typeof body === "object" ? body : {};
  } catch {
    return {};
  }
}

const isOk = (status: number) => status >= 200 && status < 300;

/** What a server answers while it restarts or is not up yet: it took nothing, so asking again is safe. */
const NOT_UP_YET = 503;

/** A status request gets this long to answer; it then counts as a failed answer. */
export const STATUS_REQUEST_TIMEOUT_MS = 10_000;
/** A chat answer can take a while to write, but not for good. */
export const CHAT_REQUEST_TIMEOUT_MS = 60_000;

/**
 * The server could not be reached, or gave no answer in time: the network's fault, not an
 * answer of the server, so asking again later may work.
 */
export class ServerUnreachableError extends Error {
  constructor(message: string, options?: { cause?: unknown }) {
    super(message, options);
    this.name = "ServerUnreachableError";
  }
}

/**
 * The user's ID token. An expired one is refreshed first; a refresh the network failed means
 * nothing was sent to the server, so it is the server being out of reach.
 */
async function idToken(user: User | null | undefined): Promise<string> {
  if (!user) throw new Error("No user is signed in");
  let token: string;
  try {
    token = await user.getIdToken();
  } catch (error) {
    if (authErrorCode(error) !== AUTH_NETWORK_FAILED) throw error;
    throw new ServerUnreachableError("The sign-in's token could not be refreshed: the network failed", {
      cause: error,
    });
  }
  if (!token) throw new Error("No ID token for the signed-in user");
  return token;
}

/** fetch rejects with a TypeError when the request never got an answer (no network, refused). */
function asUnreachable(error: unknown): unknown {
  return error instanceof TypeError
    ? new ServerUnreachableError(`The server cannot be reached: ${error.message}`, { cause: error })
    : error;
}

/**
 * fetch, with the request and the reading of its body given up after `limitMs` (or when
 * `signal` aborts); `read` reads the body. A network failure or a request given up for its
 * limit rejects with ServerUnreachableError.
 */
async function fetchWithin<T>(
  url: string,
  init: RequestInit,
  limitMs: number,
  read: (response: Response) => Promise<T>,
  signal?: AbortSignal,
): Promise<T> {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, limitMs);
  const giveUp = () => controller.abort();
  signal?.addEventListener("abort", giveUp);
  try {
    return await read(await fetch(url, { ...init, signal: controller.signal }));
  } catch (error) {
    if (timedOut) throw new ServerUnreachableError(`No answer from the server within ${limitMs / 1000} s`);
    throw asUnreachable(error);
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", giveUp);
  }
}

/**
 * The start was sent and no answer came back (the connection dropped, the network changed, the
 * machine slept): the server may have taken it and be running the task. Sending it again by
 * itself could start a second task for the meeting.
 */
export class TaskStartUnconfirmedError extends Error {
  constructor(options?: { cause?: unknown }) {
    super("The server's answer to the start of processing was lost", options);
    this.name = "TaskStartUnconfirmedError";
  }
}

/** How long the check that the server is reachable, made before a start, may take. */
export const REACHABLE_CHECK_TIMEOUT_MS = 10_000;

/**
 * Settles once the server answers anything at all; rejects with ServerUnreachableError when
 * it cannot be reached. The web view reports every failed request alike ("Load failed"), a
 * refused connection as a lost answer, so a start asks this first: then a failure is known to
 * come before anything was sent. An opaque answer (no CORS) is enough and reads nothing.
 */
async function serverReachable(): Promise<void> {
  await fetchWithin(
    `${apiBaseUrl()}/`,
    { mode: "no-cors", cache: "no-store", credentials: "omit" },
    REACHABLE_CHECK_TIMEOUT_MS,
    async () => undefined,
  );
}

/**
 * Starts the server's task. ServerUnreachableError: nothing was sent, asking again is safe.
 * TaskStartUnconfirmedError: sent, and the answer was lost; the server may run the task.
 * `beforeSend` runs just before the request goes (the caller keeps that it went); when it
 * throws, nothing is sent.
 */
export async function startTesmorsTask(
  auth: Pick<Auth, "currentUser">,
  body: StartTesmorsTaskBody,
  beforeSend?: () => void,
): Promise<StartTesmorsTaskResponse> {
  const token = await idToken(auth.currentUser);
  await serverReachable();
  beforeSend?.();
  // No limit: a start given up after the server took it would start a second task when asked again.
  let response: Response;
  try {
    response = await fetch(`${apiBaseUrl()}/api/start-tesmors-task-desktop`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: JSON.stringify(body),
    });
  } catch (error) {
    throw error instanceof TypeError ? new TaskStartUnconfirmedError({ cause: error }) : error;
  }
  if (!isOk(response.status)) {
    const failure = await readJson(response);
    const text = String(failure.message || `API request failed with status ${response.status}`);
    throw response.status === NOT_UP_YET ? new ServerUnreachableError(text) : new Error(text);
  }
  try {
    return await response.json();
  } catch (error) {
    // Taken (the status says so), with the task's id lost on the way.
    throw new TaskStartUnconfirmedError({ cause: error });
  }
}

const FINAL_STATUSES = new Set(["COMPLETED", "FAILED"]);

/** The server answers a task id it does not know (never had, or lost) with 404. */
const UNKNOWN_TASK_STATUSES = new Set([404, 410]);

/** The server does not know the task: asking again will not bring it back. */
export class TaskUnknownError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "TaskUnknownError";
  }
}

/**
 * Asks for the task's status every intervalMs until a final status, without
 * waiting for the previous request. Errors go to onError and polling goes on;
 * a request unanswered after STATUS_REQUEST_TIMEOUT_MS is given up as one
 * (ServerUnreachableError, as for a network failure). A final status ends the
 * loop whatever onUpdate does, and nothing is handed over once the loop has
 * ended (an overlapping request's late answer included); stopping gives up the
 * requests still open.
 */
export async function pollTaskStatus(
  taskId: string,
  onUpdate: (status: TaskStatusResponse) => void,
  onError: (error: Error) => void,
  intervalMs = 1000,
): Promise<() => void> {
  if (!taskId) {
    onError(new Error("Task ID is required"));
    return () => {};
  }

  let timer: ReturnType<typeof setInterval> | undefined;
  let ended = false;
  const open = new AbortController();
  const stop = () => {
    ended = true;
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
    open.abort();
  };

  const tick = async () => {
    let status: TaskStatusResponse;
    try {
      const token = await idToken(firebaseAuth.currentUser);
      status = await fetchWithin(
        `${apiBaseUrl()}/api/get-tesmors-desktop-task-status/${encodeURIComponent(taskId)}`,
        { headers: { Authorization: `Bearer ${token}` } },
        STATUS_REQUEST_TIMEOUT_MS,
        async (response) => {
          if (!isOk(response.status)) {
            const text = `Failed to fetch task status: ${response.status} ${await response.text()}`;
            if (UNKNOWN_TASK_STATUSES.has(response.status)) throw new TaskUnknownError(text);
            throw response.status === NOT_UP_YET ? new ServerUnreachableError(text) : new Error(text);
          }
          return (await response.json()) as TaskStatusResponse;
        },
        open.signal,
      );
    } catch (error) {
      if (!ended) onError(asError(error));
      return;
    }
    if (ended) return;
    if (FINAL_STATUSES.has(status?.taskStatus)) stop();
    try {
      onUpdate(status);
    } catch (error) {
      // The caller's own fault, not the status request's: it does not keep the loop alive.
      console.error(`${TAG} Task status handler failed:`, error);
    }
  };

  timer = setInterval(() => void tick(), intervalMs);
  return stop;
}

const CHAT_ERROR_TEXTS: Record<string, string> = {
  VALIDATION_ERROR: "Invalid request. Please contact support.",
  TRANSCRIPT_TOO_LONG:
    "Your meeting transcript is too long for us to process. Please try chatting with a shorter meeting.",
  PAYLOAD_TOO_LARGE: "The chat request is too large. Please try with a shorter conversation or transcript.",
  SERVER_ERROR: "An internal server error occurred. Please try again later or contact support.",
};

const RETRY_TEXT = "Error: Please try again.";

/** Always resolves: with the reply, or with an error text to show as the reply. */
export async function getChatResponse(
  authContext: AuthContextLike,
  chatMessages: ChatMessage[],
  newMessage: string,
  transcriptString: string,
): Promise<string> {
  try {
    const init = {
      method: "POST",
      headers: await standardHeaders(authContext?.user),
      body: JSON.stringify({ chatMessages, newMessage, transcriptString }),
    };
    return await fetchWithin(`${apiBaseUrl()}/api/chat`, init, CHAT_REQUEST_TIMEOUT_MS, async (response) => {
      if (response.status === 401) {
        return "Error: Please update your app to the latest version.";
      }
      if (!isOk(response.status)) {
        const failure = await readJson(response);
        console.error(`${TAG} Chat request failed with status ${response.status}`, failure.errorCode ?? "");
        const known = typeof failure.errorCode === "string" ? CHAT_ERROR_TEXTS[failure.errorCode] : undefined;
        return known ?? `Error: ${failure.error || "Unknown error"}`;
      }
      const body = await response.json();
      return body?.text || RETRY_TEXT;
    });
  } catch (error) {
    console.error(`${TAG} Chat request failed:`, error);
    return RETRY_TEXT;
  }
}

/** A new calendar access token, or null; never rejects. */
export async function refreshCalendarAccessToken(
  authContext: AuthContextLike,
  refreshToken: string,
): Promise<CalendarTokenResponse | null> {
  try {
    const response = await fetch(`${apiBaseUrl()}/api/refreshAccessToken`, {
      method: "POST",
      headers: await standardHeaders(authContext?.user),
      body: JSON.stringify({ refresh_token: refreshToken }),
    });
    if (!isOk(response.status)) {
      console.error(`${TAG} Failed to refresh access token: ${response.status} ${response.statusText}`);
      return null;
    }
    return await response.json();
  } catch (error) {
    console.error(`${TAG} Error refreshing access token:`, error);
    return null;
  }
}

export async function exchangeCalendarCode(
  authContext: AuthContextLike,
  code: string,
  redirectUri: string,
): Promise<CalendarTokenResponse> {
  const response = await fetch(`${apiBaseUrl()}/api/exchangeCodeForTokens`, {
    method: "POST",
    headers: await standardHeaders(authContext?.user),
    body: JSON.stringify({ code, redirect_uri: redirectUri }),
  });
  if (!isOk(response.status)) {
    console.error(`${TAG} Code exchange failed:`, await response.text());
    throw new Error(`Failed to exchange code: ${response.status} ${response.statusText}`);
  }
  const body = await response.json();
  if (!body?.access_token) {
    throw new Error("Invalid token response: missing access_token");
  }
  return body;
}

export const ServerApi = {
  startTesmorsTask,
  pollTaskStatus,
  getChatResponse,
  refreshCalendarAccessToken,
  exchangeCalendarCode,
};
