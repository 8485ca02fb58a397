// Build-time settings: the only reader of NEXT_PUBLIC_* values. Next inlines each value
// where its literal name is read, so every one is read by name, inside a function so tests
// can change them at run time.
//
// With no settings given, the build is the local one: every outside address is the local
// service stack's front (scripts/stack), and Firebase talks to its emulators there. A
// release names its Firebase project and passes the real addresses.

import LOCAL_STACK from "./local-stack.json";

/** The local stack's front, which routes by path prefix to every local service. */
export const LOCAL_FRONT = LOCAL_STACK.front;

export const LOCAL_DEFAULTS = {
  apiUrl: LOCAL_FRONT + LOCAL_STACK.prefixes.server,
  webUrl: LOCAL_FRONT + LOCAL_STACK.prefixes.web,
  legalUrl: LOCAL_FRONT + LOCAL_STACK.prefixes.web,
  googleAccountsUrl: LOCAL_FRONT + LOCAL_STACK.prefixes.googleAccounts,
  googleApiUrl: LOCAL_FRONT + LOCAL_STACK.prefixes.googleApi,
  appleIdUrl: LOCAL_FRONT + LOCAL_STACK.prefixes.appleId,
  googleClientId: LOCAL_STACK.googleClientId,
  appleServicesId: LOCAL_STACK.appleServicesId,
  firebase: LOCAL_STACK.firebase,
} as const;

export const APP_VERSION: string = process.env.NEXT_PUBLIC_APP_VERSION || "unknown";

/** The six values of the Firebase web configuration. Never logged. */
export function firebaseConfig() {
  const local = LOCAL_DEFAULTS.firebase;
  return {
    apiKey: process.env.NEXT_PUBLIC_FIREBASE_API_KEY || local.apiKey,
    authDomain: process.env.NEXT_PUBLIC_FIREBASE_AUTH_DOMAIN || local.authDomain,
    projectId: process.env.NEXT_PUBLIC_FIREBASE_PROJECT_ID || local.projectId,
    storageBucket: process.env.NEXT_PUBLIC_FIREBASE_STORAGE_BUCKET || local.storageBucket,
    messagingSenderId: process.env.NEXT_PUBLIC_FIREBASE_MESSAGING_SENDER_ID || local.messagingSenderId,
    appId: process.env.NEXT_PUBLIC_FIREBASE_APP_ID || local.appId,
  };
}

/**
 * Emulator hosts ("host:port", "" for the cloud service). A build that names no Firebase
 * project is a local one and uses the stack's front for all three.
 */
export function firebaseEmulators() {
  const fallback = process.env.NEXT_PUBLIC_FIREBASE_PROJECT_ID ? "" : LOCAL_STACK.frontHost;
  return {
    auth: process.env.NEXT_PUBLIC_FIREBASE_AUTH_EMULATOR_HOST || fallback,
    firestore: process.env.NEXT_PUBLIC_FIRESTORE_EMULATOR_HOST || fallback,
    storage: process.env.NEXT_PUBLIC_FIREBASE_STORAGE_EMULATOR_HOST || fallback,
  };
}

/** The product's back-end server, unless NEXT_PUBLIC_API_URL overrides it. */
export const DEFAULT_API_URL = LOCAL_DEFAULTS.apiUrl;

export function apiUrl(): string {
  return process.env.NEXT_PUBLIC_API_URL || DEFAULT_API_URL;
}

/** Base of the web front-end's redirect pages and share links. */
export function webUrl(): string {
  return process.env.NEXT_PUBLIC_WEB_URL || LOCAL_DEFAULTS.webUrl;
}

/** Base of /privacy-policy and /terms-of-use. */
export function legalPagesUrl(): string {
  return process.env.NEXT_PUBLIC_LEGAL_URL || LOCAL_DEFAULTS.legalUrl;
}

/** Google's accounts host (OAuth consent at /o/oauth2/auth). */
export function googleAccountsUrl(): string {
  return process.env.NEXT_PUBLIC_GOOGLE_ACCOUNTS_URL || LOCAL_DEFAULTS.googleAccountsUrl;
}

/** Google's API host; the Calendar API lives under /calendar/v3/. */
export function googleApiUrl(): string {
  return process.env.NEXT_PUBLIC_GOOGLE_API_URL || LOCAL_DEFAULTS.googleApiUrl;
}

/** Apple's sign-in host (authorization at /auth/authorize). */
export function appleIdUrl(): string {
  return process.env.NEXT_PUBLIC_APPLE_ID_URL || LOCAL_DEFAULTS.appleIdUrl;
}

export function googleClientId(): string {
  return process.env.NEXT_PUBLIC_GOOGLE_CLIENT_ID || LOCAL_DEFAULTS.googleClientId;
}

export function appleServicesId(): string {
  return process.env.NEXT_PUBLIC_APPLE_SERVICES_ID || LOCAL_DEFAULTS.appleServicesId;
}

/** Analytics: no key (the local build) means no analytics at all. */
export function posthogKey(): string {
  return process.env.NEXT_PUBLIC_POSTHOG_KEY || "";
}

export function posthogHost(): string | undefined {
  return process.env.NEXT_PUBLIC_POSTHOG_HOST || undefined;
}
