// Texts of the sign-in context.

export const AUTH_MESSAGES = {
  outsideProvider: "useAuth must be used within an AuthProvider",
  continueInBrowser: "Please continue the authentication in your browser",
  continueInBrowserDescription: "After signing in, you will be redirected back to the app automatically.",
  signedIn: "Successfully signed in!",
  failed: "Authentication failed. Please try again.",
  nonceFailed: "Authentication failed: Nonce validation error. Please try signing in again.",
  signInExpired: "Authentication failed: The sign-in took too long. Please try signing in again.",
  signedOutByCheck: "You have been signed out. Please sign in again.",
} as const;

export const accountExistsMessage = (method: string) =>
  `An account already exists with the same email address using ${method}. Please sign in using that method.`;
