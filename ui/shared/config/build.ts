// Build-time settings. Next inlines NEXT_PUBLIC_* values, so each one must be
// read by its literal name.
export const APP_VERSION: string = process.env.NEXT_PUBLIC_APP_VERSION || "unknown";

// Sign-in. The client ids belong to the deployment; the hosts are those of the
// providers unless a build points them elsewhere.
export const GOOGLE_CLIENT_ID: string = process.env.NEXT_PUBLIC_GOOGLE_CLIENT_ID || "";
export const APPLE_SERVICES_ID: string = process.env.NEXT_PUBLIC_APPLE_SERVICES_ID || "";
export const GOOGLE_ACCOUNTS_URL: string = process.env.NEXT_PUBLIC_GOOGLE_ACCOUNTS_URL || "https://accounts.google.com";
export const APPLE_SIGN_IN_URL: string = process.env.NEXT_PUBLIC_APPLE_SIGN_IN_URL || "https://appleid.apple.com";
/** The product's web front-end, whose redirect pages end the browser sign-in. */
export const WEB_BASE_URL: string = process.env.NEXT_PUBLIC_WEB_BASE_URL || "https://app.tesmors.invalid";
