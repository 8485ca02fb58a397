// Start-up of the Firebase client on a page: the first app of the page is
// reused, and a failing Auth initialisation falls back to local storage.
import { getApps, initializeApp } from "firebase/app";
import { getAuth } from "firebase/auth";

// An app and an Auth instance made before the client loads (as another module
// of the page might), so the client's own Auth initialisation must fail.
const earlier = initializeApp({
  apiKey: process.env.NEXT_PUBLIC_FIREBASE_API_KEY,
  projectId: process.env.NEXT_PUBLIC_FIREBASE_PROJECT_ID,
  storageBucket: process.env.NEXT_PUBLIC_FIREBASE_STORAGE_BUCKET,
  appId: process.env.NEXT_PUBLIC_FIREBASE_APP_ID,
});
const earlierAuth = getAuth(earlier);
const errors: unknown[][] = [];
const originalError = console.error;
console.error = (...args: unknown[]) => void errors.push(args);
const client = await import("./firebaseApp");
console.error = originalError;

it("reuses the page's first app and falls back to the existing Auth with local persistence", async () => {
  expect(getApps()).toHaveLength(1);
  expect(client.app).toBe(earlier);
  expect(client.auth).toBe(earlierAuth);
  expect(errors).toHaveLength(1);
  expect(errors[0][0]).toBe("[AUTH] Error initializing auth: ");
  expect(errors[0][1]).toMatchObject({ code: "auth/already-initialized" });
  // No configuration value reaches the log.
  expect(JSON.stringify(errors, Object.getOwnPropertyNames(new Error()))).not.toContain(
    process.env.NEXT_PUBLIC_FIREBASE_API_KEY,
  );

  await client.auth.authStateReady();
  const persistence = (client.auth as unknown as { persistenceManager: { persistence: { type: string } } })
    .persistenceManager.persistence;
  expect(persistence.type).toBe("LOCAL");
});
