// The back-end server client against a loopback stand-in of the server, with
// ID tokens of real users of the Auth emulator.
import { signOut, type User } from "firebase/auth";
import { signInNewUser } from "@/test-support/cloud/firebaseTest";
import { startServerStandIn, type Reply, type ServerStandIn } from "@/test-support/cloud/serverStandIn";
import { auth } from "./firebaseApp";
import {
  DEFAULT_API_URL,
  apiBaseUrl,
  exchangeCalendarCode,
  getChatResponse,
  pollTaskStatus,
  refreshCalendarAccessToken,
  startTesmorsTask,
  type TaskStatusResponse,
} from "./ServerApi";

let server: ServerStandIn;
let user: User;
let token: string;
const logged: unknown[][] = [];

beforeAll(async () => {
  server = await startServerStandIn();
});
afterAll(() => server.close());

beforeEach(async () => {
  server.reset();
  vi.stubEnv("NEXT_PUBLIC_API_URL", server.url);
  user = await signInNewUser(auth);
  token = await user.getIdToken();
  logged.length = 0;
  for (const level of ["log", "info", "warn", "error", "debug"] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args));
  }
});

afterEach(() => {
  vi.unstubAllEnvs();
  // Whatever happened, no ID token or refresh token reached the console.
  const text = logged.map((args) => args.map((a) => (a instanceof Error ? a.stack : String(a))).join(" ")).join("\n");
  expect(text).not.toContain(token);
  expect(text).not.toContain("refresh-secret");
});

const authContext = () => ({ user });
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

it("the API base URL is the build setting's, else the default", () => {
  expect(apiBaseUrl()).toBe(server.url);
  vi.stubEnv("NEXT_PUBLIC_API_URL", "");
  expect(apiBaseUrl()).toBe(DEFAULT_API_URL);
});

describe("startTesmorsTask", () => {
  const body = {
    userId: "u1",
    tesmorDocumentId: "t1",
    transcriptLanguageCode: "en",
    outputLanguageCode: "de",
  };

  it("posts the body with the bearer token and no platform header, and answers the task handle", async () => {
    server.route("POST /api/start-tesmors-task-desktop", { body: { handle: { id: "task-7" } } });

    expect(await startTesmorsTask(auth, body)).toEqual({ handle: { id: "task-7" } });

    // Asked first whether the server can be reached at all, with no credentials.
    const [check, request, ...more] = server.requests;
    expect(more).toEqual([]);
    expect([check.method, check.headers.authorization]).toEqual(["GET", undefined]);
    expect(request.headers["content-type"]).toBe("application/json");
    expect(request.headers.authorization).toBe(`Bearer ${token}`);
    expect(request.headers["x-platform"]).toBeUndefined();
    expect(JSON.parse(request.body)).toEqual(body);
  });

  it.each([
    [500, { error: "boom" }, "API request failed with status 500"],
    [500, "<html>Internal error</html>", "API request failed with status 500"],
    [400, { message: "Tesmor not found" }, "Tesmor not found"],
  ])("a %i answer with body %j fails with %j", async (status, reply, message) => {
    server.route("POST /api/start-tesmors-task-desktop", { status, body: reply });
    await expect(startTesmorsTask(auth, body)).rejects.toThrow(message);
  });

  it("runs what must come before the request once the server is reached; when that throws, sends nothing", async () => {
    server.route("POST /api/start-tesmors-task-desktop", { body: { handle: { id: "task-7" } } });
    const sent: number[] = [];
    await startTesmorsTask(auth, body, () => sent.push(server.requests.length));
    // After the reachability check, before the start.
    expect(sent).toEqual([1]);
    expect(server.requestsTo("/api/start-tesmors-task-desktop")).toHaveLength(1);

    const refused = new Error("not kept");
    await expect(
      startTesmorsTask(auth, body, () => {
        throw refused;
      }),
    ).rejects.toBe(refused);
    expect(server.requestsTo("/api/start-tesmors-task-desktop")).toHaveLength(1);
  });

  it("needs a signed-in user and then sends nothing", async () => {
    await signOut(auth);
    await expect(startTesmorsTask(auth, body)).rejects.toThrow("No user is signed in");
    expect(server.requests).toEqual([]);
  });
});

describe("pollTaskStatus", () => {
  const path = "/api/get-tesmors-desktop-task-status/task-1";
  const interval = 60;
  const stops: Array<() => void> = [];
  // Every loop a test starts ends with it, whatever the test's outcome.
  const poll = async (...args: Parameters<typeof pollTaskStatus>) => {
    const stop = await pollTaskStatus(...args);
    stops.push(stop);
    return stop;
  };
  afterEach(() => stops.splice(0).forEach((stop) => stop()));

  // Requests the client has sent, counted where it sends them (one still in
  // transit has not reached the stand-in yet).
  let statusRequestsSent = 0;
  beforeEach(() => {
    statusRequestsSent = 0;
    const send = globalThis.fetch;
    vi.spyOn(globalThis, "fetch").mockImplementation((input, init) => {
      if (String(input).endsWith(path)) statusRequestsSent += 1;
      return send(input, init);
    });
  });

  function collect() {
    const updates: TaskStatusResponse[] = [];
    const errors: Error[] = [];
    const seen = {
      updates,
      errors,
      /** Requests sent when the final status was handed over. */
      requestsAtFinal: -1,
      onUpdate: (status: TaskStatusResponse) => {
        updates.push(status);
        if (["COMPLETED", "FAILED"].includes(status.taskStatus)) seen.requestsAtFinal = statusRequestsSent;
      },
      onError: (error: Error) => void errors.push(error),
    };
    return seen;
  }

  /** Answers the given replies in turn, then keeps answering the last one. */
  function answerInTurn(...replies: Reply[]) {
    let n = 0;
    server.route(`GET ${path}`, () => replies[Math.min(n++, replies.length - 1)]);
  }

  it("hands each status to onUpdate and stops after a final one", async () => {
    answerInTurn(
      { body: { taskStatus: "RUNNING" } },
      { body: { taskStatus: "RUNNING" } },
      { body: { taskStatus: "FAILED", error: { message: "No speech" } } },
      // Only a request that overlapped the final one could get this.
      { body: { taskStatus: "LATE" } },
    );
    const seen = collect();
    await poll("task-1", seen.onUpdate, seen.onError, interval);
    await vi.waitFor(() => expect(seen.requestsAtFinal).toBeGreaterThan(0), { timeout: 5000 });
    await sleep(interval * 5);

    expect(seen.updates.slice(0, 3).map((s) => s.taskStatus)).toEqual(["RUNNING", "RUNNING", "FAILED"]);
    expect(seen.updates.filter((s) => s.taskStatus === "FAILED")).toEqual([
      { taskStatus: "FAILED", error: { message: "No speech" } },
    ]);
    expect(statusRequestsSent).toBe(seen.requestsAtFinal);
    expect(seen.errors).toEqual([]);
    const [request] = server.requests;
    expect(request.method).toBe("GET");
    expect(request.headers.authorization).toBe(`Bearer ${token}`);
  });

  it("passes status, parse and network errors to onError and keeps polling", async () => {
    answerInTurn(
      { status: 503, body: "busy" },
      { body: "not json" },
      { destroy: true },
      { body: { taskStatus: "COMPLETED" } },
    );
    const seen = collect();
    await poll("task-1", seen.onUpdate, seen.onError, interval);
    await vi.waitFor(() => expect(seen.requestsAtFinal).toBeGreaterThan(0), { timeout: 5000 });
    await sleep(interval * 4);

    expect(seen.errors).toHaveLength(3);
    expect(seen.errors.every((e) => e instanceof Error)).toBe(true);
    expect(seen.errors[0].message).toBe("Failed to fetch task status: 503 busy");
    expect(seen.updates[0]).toEqual({ taskStatus: "COMPLETED" });
    expect(statusRequestsSent).toBe(seen.requestsAtFinal);
  });

  it("ends on a final status even when onUpdate throws on it", async () => {
    answerInTurn({ body: { taskStatus: "RUNNING" } }, { body: { taskStatus: "COMPLETED" } });
    const seen = collect();
    const throwing = (status: TaskStatusResponse) => {
      seen.onUpdate(status);
      if (status.taskStatus === "COMPLETED") throw new Error("the page broke");
    };
    await poll("task-1", throwing, seen.onError, interval);
    await vi.waitFor(() => expect(seen.requestsAtFinal).toBeGreaterThan(0), { timeout: 5000 });
    await sleep(interval * 5);

    expect(statusRequestsSent).toBe(seen.requestsAtFinal);
    expect(seen.updates.map((s) => s.taskStatus)).toEqual(["RUNNING", "COMPLETED"]);
    // Not a failure of the status request.
    expect(seen.errors).toEqual([]);
  });

  it("hands nothing over once a final status has ended the loop", async () => {
    let release = () => {};
    const hold = new Promise<void>((resolve) => (release = resolve));
    answerInTurn(
      { body: { taskStatus: "RUNNING" }, hold },
      { destroy: true, hold },
      { body: { taskStatus: "COMPLETED" } },
    );
    const seen = collect();
    await poll("task-1", seen.onUpdate, seen.onError, interval);
    await vi.waitFor(() => expect(seen.requestsAtFinal).toBeGreaterThan(0), { timeout: 5000 });
    release();
    await sleep(interval * 5);

    expect(seen.updates).toEqual([{ taskStatus: "COMPLETED" }]);
    expect(seen.errors).toEqual([]);
  });

  it("does not wait for a slow answer before the next request, and still delivers it", async () => {
    let release = () => {};
    const hold = new Promise<void>((resolve) => (release = resolve));
    answerInTurn({ body: { taskStatus: "RUNNING", n: 1 }, hold }, { body: { taskStatus: "RUNNING" } });
    const seen = collect();
    const stop = await poll("task-1", seen.onUpdate, seen.onError, interval);
    // Later requests go out while the first answer is held back.
    await vi.waitFor(() => expect(server.requestsTo(path).length).toBeGreaterThanOrEqual(3), { timeout: 5000 });
    await vi.waitFor(() => expect(seen.updates.length).toBeGreaterThanOrEqual(1), { timeout: 5000 });
    expect(seen.updates.some((s) => (s as { n?: number }).n === 1)).toBe(false);
    release();
    await vi.waitFor(() => expect(seen.updates.some((s) => (s as { n?: number }).n === 1)).toBe(true), {
      timeout: 5000,
    });
    stop();
  });

  it("stops on the stop function, which may be called again", async () => {
    answerInTurn({ body: { taskStatus: "RUNNING" } });
    const seen = collect();
    const stop = await poll("task-1", seen.onUpdate, seen.onError, interval);
    await vi.waitFor(() => expect(seen.updates.length).toBeGreaterThanOrEqual(1), { timeout: 5000 });
    stop();
    await sleep(interval * 2);
    const count = statusRequestsSent;
    await sleep(interval * 4);
    expect(statusRequestsSent).toBe(count);
    expect(() => stop()).not.toThrow();
  });

  it("without a task id reports the error once and sends nothing", async () => {
    const seen = collect();
    const stop = await poll("", seen.onUpdate, seen.onError, interval);
    await sleep(interval * 3);
    expect(seen.errors.map((e) => e.message)).toEqual(["Task ID is required"]);
    expect(server.requests).toEqual([]);
    expect(() => stop()).not.toThrow();
  });
});

describe("getChatResponse", () => {
  const chatMessages = [{ id: "1", role: "user" as const, content: "Who spoke first?" }];
  const ask = () => getChatResponse(authContext(), chatMessages, "Who spoke first?", "A: hello");

  it("posts the conversation with the standard headers and answers the text", async () => {
    server.route("POST /api/chat", { body: { text: "Speaker A." } });
    expect(await ask()).toBe("Speaker A.");
    const [request] = server.requests;
    expect(request.headerOrder.filter((h) => ["content-type", "authorization", "x-platform"].includes(h))).toEqual([
      "content-type",
      "authorization",
      "x-platform",
    ]);
    expect(request.headers).toMatchObject({
      "content-type": "application/json",
      authorization: `Bearer ${token}`,
      "x-platform": "desktop",
    });
    expect(JSON.parse(request.body)).toEqual({
      chatMessages,
      newMessage: "Who spoke first?",
      transcriptString: "A: hello",
    });
  });

  it.each([
    [401, { errorCode: "SERVER_ERROR", error: "x" }, "Error: Please update your app to the latest version."],
    [401, "Unauthorized", "Error: Please update your app to the latest version."],
    [400, { errorCode: "VALIDATION_ERROR" }, "Invalid request. Please contact support."],
    [
      413,
      { errorCode: "TRANSCRIPT_TOO_LONG" },
      "Your meeting transcript is too long for us to process. Please try chatting with a shorter meeting.",
    ],
    [
      413,
      { error: "too big", errorCode: "PAYLOAD_TOO_LARGE", details: {} },
      "The chat request is too large. Please try with a shorter conversation or transcript.",
    ],
    [
      500,
      { errorCode: "SERVER_ERROR" },
      "An internal server error occurred. Please try again later or contact support.",
    ],
    [500, { error: "Model unavailable", errorCode: "OTHER" }, "Error: Model unavailable"],
    [500, "<html>Bad gateway</html>", "Error: Unknown error"],
    [500, {}, "Error: Unknown error"],
    [200, { text: "" }, "Error: Please try again."],
    [200, {}, "Error: Please try again."],
    [200, "not json", "Error: Please try again."],
  ])("status %i with body %j answers %j", async (status, body, expected) => {
    server.route("POST /api/chat", { status, body });
    expect(await ask()).toBe(expected);
  });

  it("answers the retry text for a dropped connection or no user, never rejecting", async () => {
    server.route("POST /api/chat", { destroy: true });
    expect(await ask()).toBe("Error: Please try again.");
    expect(await getChatResponse({ user: null }, [], "hi", "")).toBe("Error: Please try again.");
    expect(server.requests).toHaveLength(1);
  });
});

describe("refreshCalendarAccessToken", () => {
  it("posts the refresh token and answers the new token", async () => {
    server.route("POST /api/refreshAccessToken", { body: { access_token: "new-access", expires_in: 3599 } });
    expect(await refreshCalendarAccessToken(authContext(), "refresh-secret")).toEqual({
      access_token: "new-access",
      expires_in: 3599,
    });
    const [request] = server.requests;
    expect(JSON.parse(request.body)).toEqual({ refresh_token: "refresh-secret" });
    expect(request.headers["x-platform"]).toBe("desktop");
  });

  it.each([
    ["a refused refresh", { status: 400, statusText: "Bad Request", body: { error: "invalid_grant" } }],
    ["a dropped connection", { destroy: true }],
  ])("answers null for %s", async (_label, reply) => {
    server.route("POST /api/refreshAccessToken", reply);
    expect(await refreshCalendarAccessToken(authContext(), "refresh-secret")).toBeNull();
  });

  it("logs the status of a refused refresh", async () => {
    server.route("POST /api/refreshAccessToken", { status: 400, statusText: "Bad Request" });
    await refreshCalendarAccessToken(authContext(), "refresh-secret");
    expect(logged.flat().join(" ")).toContain("400 Bad Request");
  });

  it("answers null without a user", async () => {
    expect(await refreshCalendarAccessToken({ user: null }, "refresh-secret")).toBeNull();
    expect(server.requests).toEqual([]);
  });
});

describe("exchangeCalendarCode", () => {
  const exchange = () =>
    exchangeCalendarCode(authContext(), "code-1", "https://web.example/appshell-auth/gcal-callback");

  it("posts the code and redirect URI and answers the tokens", async () => {
    const tokens = { access_token: "a", refresh_token: "r", expires_in: 3599 };
    server.route("POST /api/exchangeCodeForTokens", { body: tokens });
    expect(await exchange()).toEqual(tokens);
    expect(JSON.parse(server.requests[0].body)).toEqual({
      code: "code-1",
      redirect_uri: "https://web.example/appshell-auth/gcal-callback",
    });
    expect(server.requests[0].headers["x-platform"]).toBe("desktop");
  });

  it.each([
    [{ body: { refresh_token: "r" } }, "Invalid token response: missing access_token"],
    [
      { status: 400, statusText: "Bad Request", body: { error: "invalid_grant" } },
      "Failed to exchange code: 400 Bad Request",
    ],
  ])("answer %j fails with %j", async (reply, message) => {
    server.route("POST /api/exchangeCodeForTokens", reply);
    await expect(exchange()).rejects.toThrow(message);
  });
});
