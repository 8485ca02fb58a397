// The providers' pages that the desktop sign-in opens in the system browser.
import { appleIdUrl, appleServicesId, googleAccountsUrl, googleClientId, webUrl } from "@/shared/config/build";
import { APPLE_CALLBACK_PATH, GOOGLE_CALLBACK_PATH } from "@/shared/config/routes";

/**
 * Google's consent page for the desktop sign-in; `state` comes back with its answer, and
 * `nonceDigest` (of the raw nonce kept for Firebase) in its ID token.
 */
export function googleSignInUrl(state: string, nonceDigest: string): string {
  return (
    `${googleAccountsUrl()}/o/oauth2/auth` +
    `?client_id=${encodeURIComponent(googleClientId())}` +
    `&redirect_uri=${encodeURIComponent(webUrl() + GOOGLE_CALLBACK_PATH)}` +
    `&response_type=id_token` +
    `&scope=email%20profile` +
    `&prompt=select_account` +
    `&state=${encodeURIComponent(state)}` +
    `&nonce=${nonceDigest}`
  );
}

/** Apple's authorization page for the desktop sign-in. */
export function appleSignInUrl(nonceDigest: string, state: string): string {
  return (
    `${appleIdUrl()}/auth/authorize` +
    `?client_id=${encodeURIComponent(appleServicesId())}` +
    `&redirect_uri=${encodeURIComponent(webUrl() + APPLE_CALLBACK_PATH)}` +
    `&response_type=code%20id_token` +
    `&response_mode=form_post` +
    `&scope=name%20email` +
    `&nonce=${nonceDigest}` +
    `&state=${encodeURIComponent(state)}`
  );
}
