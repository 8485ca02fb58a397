// Requests that get no answer: each is given up after its limit, with fake timers and a
// fetch that never answers unless aborted.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CHAT_REQUEST_TIMEOUT_MS,
  REACHABLE_CHECK_TIMEOUT_MS,
  STATUS_REQUEST_TIMEOUT_MS,
  ServerUnreachableError,
  TaskStartUnconfirmedError,
  TaskUnknownError,
  getChatResponse,
  pollTaskStatus,
  startTesmorsTask,
} from "./ServerApi";

const user = vi.hoisted(() => ({ uid: "u1", getIdToken: async (): Promise<string> => "id-token" }));
vi.mock("./firebaseApp", () => ({ auth: { currentUser: user } }));

/** A fetch whose requests stay open until aborted; `open` counts those not yet settled. */
function stalledFetch() {
  const state = { started: 0, open: 0 };
  const fetch = vi.fn(
    (_url: string, init?: RequestInit) =>
      new Promise<Response>((_resolve, reject) => {
        state.started += 1;
        state.open += 1;
        init?.signal?.addEventListener("abort", () => {
          state.open -= 1;
          reject(new DOMException("The operation was aborted.", "AbortError"));
        });
      }),
  );
  vi.stubGlobal("fetch", fetch);
  return state;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe("the status poll against a server that never answers", () => {
  it("gives each request up after its limit, as a failed answer saying the server is unreachable", async () => {
    const requests = stalledFetch();
    const update = vi.fn();
    const failures: Error[] = [];
    const stop = await pollTaskStatus("task-1", update, (error) => failures.push(error), 1000);

    await vi.advanceTimersByTimeAsync(STATUS_REQUEST_TIMEOUT_MS * 3);
    // One request a second, none open longer than the limit.
    expect(requests.started).toBeGreaterThanOrEqual(29);
    expect(requests.open).toBeLessThanOrEqual(STATUS_REQUEST_TIMEOUT_MS / 1000 + 1);
    expect(failures.length).toBe(requests.started - requests.open);
    expect(failures.every((failure) => failure instanceof ServerUnreachableError)).toBe(true);
    expect(update).not.toHaveBeenCalled();

    // Stopping gives up what is still open, and reports nothing more.
    const reported = failures.length;
    stop();
    await vi.advanceTimersByTimeAsync(STATUS_REQUEST_TIMEOUT_MS * 2);
    expect(requests.open).toBe(0);
    expect(failures.length).toBe(reported);
  });

  it("a request refused by the network is an unreachable server too; an answer with a bad status is not", async () => {
    const answers = [
      () => Promise.reject(new TypeError("Load failed")),
      async () => new Response("No such task", { status: 404 }),
      async () => new Response(JSON.stringify({ taskStatus: "COMPLETED" }), { status: 200 }),
    ];
    vi.stubGlobal(
      "fetch",
      vi.fn(() => answers.shift()!()),
    );
    const update = vi.fn();
    const failures: Error[] = [];
    await pollTaskStatus("task-1", update, (error) => failures.push(error), 1000);
    await vi.advanceTimersByTimeAsync(3500);
    expect(failures.map((f) => [f instanceof ServerUnreachableError, f.message])).toEqual([
      [true, expect.stringContaining("Load failed")],
      [false, "Failed to fetch task status: 404 No such task"],
    ]);
    expect(update).toHaveBeenCalledExactlyOnceWith({ taskStatus: "COMPLETED" });
  });
});

describe("the chat against a server that never answers", () => {
  it("answers the chat's error text once its limit has passed", async () => {
    const requests = stalledFetch();
    let reply: string | undefined;
    void getChatResponse({ user: user as never }, [], "Hello?", "").then((text) => (reply = text));
    await vi.advanceTimersByTimeAsync(CHAT_REQUEST_TIMEOUT_MS - 1);
    expect(reply).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(reply).toBe("Error: Please try again.");
    expect(requests.open).toBe(0);
  });
});

describe("starting a task", () => {
  it("a network refusal says the server is unreachable; a refused start keeps the server's message", async () => {
    vi.stubGlobal(
      "fetch",
      vi
        .fn()
        .mockRejectedValueOnce(new TypeError("Load failed"))
        .mockResolvedValueOnce(new Response(null, { status: 404 }))
        .mockResolvedValueOnce(new Response(JSON.stringify({ message: "Quota exceeded" }), { status: 429 })),
    );
    const body = { userId: "u1", tesmorDocumentId: "t1", transcriptLanguageCode: "en", outputLanguageCode: "en" };
    const auth = { currentUser: user as never };
    await expect(startTesmorsTask(auth, body)).rejects.toBeInstanceOf(ServerUnreachableError);
    const refused = await startTesmorsTask(auth, body).catch((error: Error) => error);
    expect(refused).not.toBeInstanceOf(ServerUnreachableError);
    expect((refused as Error).message).toBe("Quota exceeded");
  });
});

describe("starting a task: what a failure says about the start", () => {
  const body = { userId: "u1", tesmorDocumentId: "t1", transcriptLanguageCode: "en", outputLanguageCode: "en" };
  const auth = { currentUser: user as never };
  const reachable = async () => new Response("no route", { status: 404 });
  const stalled = (_url: string, init?: RequestInit) =>
    new Promise<Response>((_resolve, reject) =>
      init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))),
    );
  type Answer = (url: string, init?: RequestInit) => Promise<Response>;

  it.each<[string, Answer, Answer | null, string]>([
    [
      "the server cannot be reached: nothing is sent",
      () => Promise.reject(new TypeError("Load failed")),
      null,
      "unreachable",
    ],
    ["the check gets no answer in time: nothing is sent", stalled, null, "unreachable"],
    ["the start's connection drops", reachable, () => Promise.reject(new TypeError("Load failed")), "unconfirmed"],
    [
      "the start is taken and its answer cut short",
      reachable,
      async () => new Response('{"handle": {"id"', { status: 200 }),
      "unconfirmed",
    ],
    ["the server refuses the start", reachable, async () => new Response("{}", { status: 500 }), "refused"],
    // What a server answers while it restarts: it took nothing, so asking again is safe.
    ["the server is not up yet", reachable, async () => new Response("{}", { status: 503 }), "unreachable"],
  ])("%s", async (_name, check, start, expected) => {
    const fetch = vi.fn().mockImplementationOnce(check);
    if (start) fetch.mockImplementationOnce(start);
    vi.stubGlobal("fetch", fetch);
    const outcome = startTesmorsTask(auth, body).catch((error: Error) => error);
    await vi.advanceTimersByTimeAsync(REACHABLE_CHECK_TIMEOUT_MS);
    const failure = await outcome;
    const kind =
      failure instanceof ServerUnreachableError
        ? "unreachable"
        : failure instanceof TaskStartUnconfirmedError
          ? "unconfirmed"
          : "refused";
    expect(kind).toBe(expected);
    const posts = fetch.mock.calls.filter(([, init]) => (init as RequestInit | undefined)?.method === "POST");
    expect(posts).toHaveLength(start ? 1 : 0);
    // The check reads nothing of the server and sends no credentials.
    expect(fetch.mock.calls[0][1]).toMatchObject({ mode: "no-cors", credentials: "omit" });
    expect(fetch.mock.calls[0][1]).not.toHaveProperty("headers");
  });
});

describe("a sign-in whose token cannot be refreshed offline", () => {
  const offlineUser = {
    uid: "u1",
    getIdToken: () =>
      Promise.reject(
        Object.assign(new Error("Firebase: Error (auth/network-request-failed)."), {
          code: "auth/network-request-failed",
        }),
      ),
  };
  const body = { userId: "u1", tesmorDocumentId: "t1", transcriptLanguageCode: "en", outputLanguageCode: "en" };

  it("a task start is an unreachable server, with nothing sent", async () => {
    const fetch = vi.fn();
    vi.stubGlobal("fetch", fetch);
    const failure = await startTesmorsTask({ currentUser: offlineUser as never }, body).catch((error: Error) => error);
    expect(failure).toBeInstanceOf(ServerUnreachableError);
    expect(fetch).not.toHaveBeenCalled();
  });

  it("a status request is an unreachable server, as a network failure is", async () => {
    const signedIn = user.getIdToken;
    user.getIdToken = offlineUser.getIdToken as never;
    try {
      const fetch = vi.fn();
      vi.stubGlobal("fetch", fetch);
      const failures: Error[] = [];
      const stop = await pollTaskStatus("task-1", vi.fn(), (error) => failures.push(error), 1000);
      await vi.advanceTimersByTimeAsync(1500);
      stop();
      expect(failures).toHaveLength(1);
      expect(failures[0]).toBeInstanceOf(ServerUnreachableError);
      expect(fetch).not.toHaveBeenCalled();
    } finally {
      user.getIdToken = signedIn;
    }
  });

  it("a token the sign-in refuses stays the refusal it is", async () => {
    const revoked = {
      uid: "u1",
      getIdToken: () =>
        Promise.reject(
          Object.assign(new Error("Firebase: Error (auth/user-token-expired)."), { code: "auth/user-token-expired" }),
        ),
    };
    const failure = await startTesmorsTask({ currentUser: revoked as never }, body).catch((error: Error) => error);
    expect(failure).not.toBeInstanceOf(ServerUnreachableError);
    expect((failure as Error).message).toContain("auth/user-token-expired");
  });
});

describe("a server that is not up yet (503) while it restarts", () => {
  it("a status answer 503 is an unreachable server, waited out; another 5xx is a failed answer", async () => {
    const answers = [503, 500].map((status) => async () => new Response("Service Unavailable", { status }));
    vi.stubGlobal(
      "fetch",
      vi.fn(() => answers.shift()!()),
    );
    const failures: Error[] = [];
    const stop = await pollTaskStatus("task-1", vi.fn(), (error) => failures.push(error), 1000);
    await vi.advanceTimersByTimeAsync(2500);
    stop();
    expect(failures.map((failure) => failure instanceof ServerUnreachableError)).toEqual([true, false]);
  });
});

describe("the status of a task the server does not know", () => {
  it.each([
    [404, true],
    [410, true],
    [500, false],
    [401, false],
  ])("an answer %i is a task the server does not know: %s", async (status, unknown) => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response("No such task", { status })),
    );
    const failures: Error[] = [];
    const stop = await pollTaskStatus("task-1", vi.fn(), (error) => failures.push(error), 1000);
    await vi.advanceTimersByTimeAsync(1500);
    stop();
    expect(failures).toHaveLength(1);
    expect(failures[0] instanceof TaskUnknownError).toBe(unknown);
    expect(failures[0].message).toBe(`Failed to fetch task status: ${status} No such task`);
  });
});
