import { afterEach, describe, expect, it, vi } from "vitest";
import { deleteApp, initializeApp, type FirebaseApp } from "firebase/app";
import { browserLocalPersistence, initializeAuth, reload, signOut } from "firebase/auth";
import {
  boundSavedUserCheck,
  CHECK_RETRY_MS,
  endSavedUserCheck,
  onSignedOutByCheck,
  START_CHECK_LIMIT_MS,
} from "./savedSignIn";

const API_KEY = "saved-sign-in-test-key";
let app: FirebaseApp | null = null;

// The SDK's own record of a signed-in user, as it keeps it in local storage.
function savedUser(appName: string, expirationTime = Date.now() + 3600_000) {
  localStorage.setItem(
    `firebase:authUser:${API_KEY}:${appName}`,
    JSON.stringify({
      uid: "saved-uid",
      email: "saved@tesmors.test",
      emailVerified: true,
      isAnonymous: false,
      providerData: [],
      stsTokenManager: { refreshToken: "r", accessToken: "a", expirationTime },
      createdAt: "1",
      lastLoginAt: "2",
      apiKey: API_KEY,
      appName,
    }),
  );
}

const lookups = (fetchMock: ReturnType<typeof vi.fn>) =>
  fetchMock.mock.calls.filter(([input]) => String(input).includes("/accounts:lookup")).length;
const refreshes = (fetchMock: ReturnType<typeof vi.fn>) =>
  fetchMock.mock.calls.filter(([input]) => new URL(String(input)).pathname.endsWith("/v1/token")).length;
const never = () => new Promise<Response>(() => {});
const refusal = (message: string) => () =>
  new Response(JSON.stringify({ error: { code: 400, message } }), {
    status: 400,
    headers: { "Content-Type": "application/json" },
  });
const notFound = refusal("USER_NOT_FOUND");
const offline = () => Promise.reject(new TypeError("offline"));
const later = (ms: number, answer: () => Response) => () =>
  new Promise<Response>((resolve) => setTimeout(() => resolve(answer()), ms));
const found = () =>
  new Response(JSON.stringify({ users: [{ localId: "saved-uid", email: "saved@tesmors.test" }] }), {
    status: 200,
    headers: { "Content-Type": "application/json" },
  });

const freshToken = () =>
  new Response(JSON.stringify({ access_token: "fresh", expires_in: "3600", refresh_token: "r2" }), {
    status: 200,
    headers: { "Content-Type": "application/json" },
  });

async function start(answers: Array<() => Promise<Response> | Response>, { expired = false } = {}) {
  const name = `saved-${Math.random().toString(36).slice(2)}`;
  savedUser(name, expired ? Date.now() - 3600_000 : undefined);
  const fetchMock = vi.fn(async () => (answers.length > 1 ? answers.shift()! : answers[0])());
  vi.stubGlobal("fetch", fetchMock);
  app = initializeApp({ apiKey: API_KEY, projectId: "p", authDomain: "p.example" }, name);
  const auth = initializeAuth(app, { persistence: browserLocalPersistence });
  boundSavedUserCheck(auth);
  const began = Date.now();
  await auth.authStateReady();
  return { auth, fetchMock, took: Date.now() - began };
}

afterEach(async () => {
  vi.unstubAllGlobals();
  localStorage.clear();
  if (app) await deleteApp(app);
  app = null;
});

describe("the saved sign-in at start", () => {
  it("is reported once the server's check passes its limit, and the check goes on behind", async () => {
    const signedOut = vi.fn();
    const stop = onSignedOutByCheck(signedOut);
    try {
      const { auth, fetchMock, took } = await start([never, found]);
      expect(auth.currentUser?.uid).toBe("saved-uid");
      expect(took).toBeLessThan(START_CHECK_LIMIT_MS + 1000);
      await vi.waitFor(() => expect(lookups(fetchMock)).toBe(2));
      expect(auth.currentUser?.uid).toBe("saved-uid");
      expect(signedOut).not.toHaveBeenCalled();
    } finally {
      stop();
    }
  });

  it(
    "is reported at once on a network that refuses, and checked behind",
    async () => {
      const { auth, fetchMock, took } = await start([offline, offline, found]);
      expect(auth.currentUser?.uid).toBe("saved-uid");
      expect(took).toBeLessThan(1000);
      await vi.waitFor(() => expect(lookups(fetchMock)).toBe(3), { timeout: CHECK_RETRY_MS + 3000 });
      expect(auth.currentUser?.uid).toBe("saved-uid");
    },
    CHECK_RETRY_MS + 5000,
  );

  it("cuts short only the start-up check: a later slow answer is waited for", async () => {
    const { auth, fetchMock } = await start([never, found, later(START_CHECK_LIMIT_MS + 1000, found)]);
    await vi.waitFor(() => expect(lookups(fetchMock)).toBe(2));
    await expect(reload(auth.currentUser!)).resolves.toBeUndefined();
    expect(lookups(fetchMock)).toBe(3);
  });

  it.each([
    ["the check behind", [never, notFound]],
    ["the check behind, for a disabled user", [never, refusal("USER_DISABLED")]],
    ["a retry of the check behind after a network failure", [never, offline, notFound]],
  ] as const)(
    "is signed out, and the listeners told, when %s finds the server no longer knows the user",
    async (_, answers) => {
      const signedOut = vi.fn();
      const stop = onSignedOutByCheck(signedOut);
      try {
        const { auth } = await start([...answers]);
        expect(auth.currentUser?.uid).toBe("saved-uid");
        await vi.waitFor(() => expect(auth.currentUser).toBeNull(), { timeout: CHECK_RETRY_MS + 3000 });
        expect(signedOut).toHaveBeenCalledOnce();
      } finally {
        stop();
      }
    },
    CHECK_RETRY_MS + 5000,
  );

  it(
    "says nothing when the user signs out themselves while the check waits behind",
    async () => {
      const signedOut = vi.fn();
      const stop = onSignedOutByCheck(signedOut);
      try {
        const { auth, fetchMock } = await start([never, offline, notFound]);
        await vi.waitFor(() => expect(lookups(fetchMock)).toBe(2));
        endSavedUserCheck();
        await signOut(auth);
        await new Promise((resolve) => setTimeout(resolve, CHECK_RETRY_MS + 500));
        expect(lookups(fetchMock)).toBe(2);
        expect(signedOut).not.toHaveBeenCalled();
      } finally {
        stop();
      }
    },
    CHECK_RETRY_MS + 5000,
  );

  it("on a network that answers, the SDK's own check decides at start, with nothing behind", async () => {
    const signedOut = vi.fn();
    const stop = onSignedOutByCheck(signedOut);
    try {
      const { auth, fetchMock } = await start([notFound]);
      expect(auth.currentUser).toBeNull();
      expect(lookups(fetchMock)).toBe(1);
      expect(signedOut).not.toHaveBeenCalled();
    } finally {
      stop();
    }
  });

  describe("with yesterday's token, which the SDK refreshes before it looks the user up", () => {
    it("is reported once the refresh passes its limit, and refreshed and checked behind", async () => {
      const signedOut = vi.fn();
      const stop = onSignedOutByCheck(signedOut);
      try {
        const { auth, fetchMock, took } = await start([never, freshToken, found], { expired: true });
        expect(auth.currentUser?.uid).toBe("saved-uid");
        expect(took).toBeLessThan(START_CHECK_LIMIT_MS + 1000);
        await vi.waitFor(() => expect(lookups(fetchMock)).toBe(1));
        expect(refreshes(fetchMock)).toBe(2);
        expect(auth.currentUser?.uid).toBe("saved-uid");
        await expect(auth.currentUser!.getIdToken()).resolves.toBe("fresh");
        expect(signedOut).not.toHaveBeenCalled();
      } finally {
        stop();
      }
    });

    it(
      "is reported at once on a network that refuses, and refreshed behind once it is back",
      async () => {
        const { auth, fetchMock, took } = await start([offline, offline, freshToken, found], { expired: true });
        expect(auth.currentUser?.uid).toBe("saved-uid");
        expect(took).toBeLessThan(1000);
        await vi.waitFor(() => expect(lookups(fetchMock)).toBe(1), { timeout: CHECK_RETRY_MS + 3000 });
        expect(refreshes(fetchMock)).toBe(3);
        expect(auth.currentUser?.uid).toBe("saved-uid");
      },
      CHECK_RETRY_MS + 5000,
    );

    it("is signed out, and the listeners told, when the refresh behind finds the token revoked", async () => {
      const signedOut = vi.fn();
      const stop = onSignedOutByCheck(signedOut);
      try {
        const { auth } = await start([never, refusal("TOKEN_EXPIRED")], { expired: true });
        expect(auth.currentUser?.uid).toBe("saved-uid");
        await vi.waitFor(() => expect(auth.currentUser).toBeNull());
        expect(signedOut).toHaveBeenCalledOnce();
      } finally {
        stop();
      }
    });
  });
});
