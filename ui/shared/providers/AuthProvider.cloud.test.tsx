// The sign-in context against the Auth and Firestore emulators: a callback's
// ID token really signs in, and a new user gets their document.
import { act, renderHook, waitFor } from "@testing-library/react";
import { randomUUID } from "node:crypto";
import type { ReactNode } from "react";
import { installPageApiStub, type PageApiStub } from "@/shared/appshell/testing/pageApiStub";
import { adminGetDocument, signInNewUser } from "@/test-support/cloud/firebaseTest";

const nav = vi.hoisted(() => ({ pathname: "/auth/login", router: { push: vi.fn() } }));
vi.mock("next/navigation", () => ({ usePathname: () => nav.pathname, useRouter: () => nav.router }));
vi.mock("@/shared/components/ui/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

import { toast } from "@/shared/components/ui/toast";
import { auth, saveUserEmail, signOutOfFirebase } from "@/shared/services/authService";
import { setStoredCalendarTokens } from "@/shared/services/tesmorStore";
import { AuthProvider, useAuth } from "./AuthProvider";

let stub: PageApiStub;
// The emulators answer slowly while the other test files run.
const slow = { timeout: 15_000, interval: 100 };

const wrapper = ({ children }: { children: ReactNode }) => <AuthProvider>{children}</AuthProvider>;

/** An unsigned ID token (the Auth emulator does not check signatures) with these claims. */
const unsignedJwt = (claims: object) =>
  `${Buffer.from('{"alg":"none","typ":"JWT"}').toString("base64url")}.${Buffer.from(JSON.stringify(claims)).toString("base64url")}.`;

beforeEach(async () => {
  await signOutOfFirebase();
  nav.router.push.mockClear();
  stub = installPageApiStub({ commands: { "plugin:log|log": () => null, "plugin:opener|open_url": () => null } });
});

/**
 * Starts a Google sign-in, then delivers its callback with an ID token of these claims and
 * the nonce and state that the sign-in sent.
 */
async function signInWith(claims: object) {
  const view = renderHook(() => useAuth(), { wrapper });
  await waitFor(() => expect(view.result.current.loading).toBe(false), slow);
  await waitFor(() => expect(stub.listenerCount("deep-link")).toBe(1));
  await act(() => view.result.current.signInWithGoogle());
  const [, args] = stub.invoke.mock.calls.find(([cmd]) => cmd === "plugin:opener|open_url")!;
  const sent = new URL((args as { url: string }).url).searchParams;
  const token = unsignedJwt({ ...claims, nonce: sent.get("nonce") });
  const fragment = new URLSearchParams({ id_token: token, state: sent.get("state")! });
  act(() => stub.openDeepLink(`tesmors://auth/callback#${fragment}`));
  return view;
}

it("a Google callback signs a new user in and writes their e-mail address into users/{uid}", async () => {
  const email = `${randomUUID()}@example.test`;
  const sub = `google-${randomUUID()}`;
  const { result } = await signInWith({ sub, email, email_verified: true });

  await waitFor(() => expect(result.current.user?.email).toBe(email), slow);
  expect(toast.success).toHaveBeenCalledWith("Successfully signed in!", expect.anything());
  expect(nav.router.push).toHaveBeenCalledWith("/tabs/home");
  const uid = result.current.user!.uid;
  await waitFor(async () => expect(await adminGetDocument(`users/${uid}`)).toEqual({ email }), slow);
  const lines = stub.invoke.mock.calls.filter(([cmd]) => cmd === "plugin:log|log").map(([, args]) => args);
  expect(lines).toContainEqual({ level: 3, message: "[AUTH] Signed in with google" });
  for (const line of lines) expect(JSON.stringify(line)).not.toContain(sub);
});

it("a token the emulator refuses fails with the generic text and signs nobody in", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  // No subject: the emulator refuses it, as Firebase refuses a token that is not Google's.
  const { result } = await signInWith({ email: "nobody@example.test" });
  await waitFor(
    () => expect(toast.error).toHaveBeenCalledWith("Authentication failed. Please try again.", expect.anything()),
    slow,
  );
  expect(result.current.user).toBeNull();
  expect(auth.currentUser).toBeNull();
});

it("the new user's write keeps the fields already in the document", async () => {
  const user = await signInNewUser(auth);
  await setStoredCalendarTokens("calendar-access", "calendar-refresh", 3600, user);
  await saveUserEmail(user.uid, user.email!);
  expect(await adminGetDocument(`users/${user.uid}`)).toMatchObject({
    email: user.email,
    calendar_tokens: { access_token: "calendar-access", refresh_token: "calendar-refresh" },
  });
});
