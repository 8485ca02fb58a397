// Build-time settings. Next inlines NEXT_PUBLIC_* values, so each one must be
// read by its literal name.
export const APP_VERSION: string = process.env.NEXT_PUBLIC_APP_VERSION || "unknown";

// Sign-in. The client ids belong to the deployment; the hosts are those of the
// providers unless a build points them elsewhere.
export function googleClientId(): string {
  return process.env.NEXT_PUBLIC_GOOGLE_CLIENT_ID || "";
}

export function appleServicesId(): string {
  return process.env.NEXT_PUBLIC_APPLE_SERVICES_ID || "";
}

/** Google's accounts host (OAuth consent at /o/oauth2/auth). */
export function googleAccountsUrl(): string {
  return process.env.NEXT_PUBLIC_GOOGLE_ACCOUNTS_URL || "https://accounts.google.com";
}

/** Apple's sign-in host (authorization at /auth/authorize). */
export function appleIdUrl(): string {
  return process.env.NEXT_PUBLIC_APPLE_ID_URL || "https://appleid.apple.com";
}

/** Base of the web front-end's redirect pages, which end the browser sign-in. */
export function webUrl(): string {
  return process.env.NEXT_PUBLIC_WEB_URL || "https://app.tesmors.invalid";
}
