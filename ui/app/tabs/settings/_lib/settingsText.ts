// Every text of the settings page.

export const SETTINGS_TEXTS = {
  heading: "Settings",
  versionPrefix: "App Version: ",
  unknownVersion: "unknown",

  languageCard: "Language Settings",
  transcriptTitle: "Transcript Language",
  transcriptLine: "Select the language for transcription",
  notesTitle: "Notes Language",
  notesLine: "Select the language for notes",

  integrationsCard: "Integrations",
  calendarTitle: "Google Calendar",
  connected: "Connected",
  usingPrefix: "Using ",
  connectLine: "Connect your Google Calendar to see upcoming meetings",
  connect: "Connect",
  disconnect: "Disconnect",
  disconnectTitle: "Disconnect Google Calendar?",
  disconnectDescription:
    "This will remove access to your Google Calendar. You'll no longer see upcoming meetings in the app unless you reconnect your calendar.",
  cancel: "Cancel",
  connectSignedOut: "You must be logged in to connect your calendar",
  connectFailed: "Failed to connect calendar",
  connectFailedDescription: "Please try again",
  connectFailedLog: "Error connecting to Google Calendar:",
  disconnectSignedOut: "You must be logged in to disconnect your calendar",
  disconnected: "Calendar disconnected successfully",

  permissionsCard: "System Permissions",
  refresh: "Refresh",
  screenTitle: "Screen Recording",
  screenLine: "Permission to record your screen for meeting capture",
  screenNote:
    "Note: If the app doesn't appear in System Settings for Screen Recording, quit and restart the app before trying again (this is a known macOS issue).",
  screenRestartLine: "You need to restart the app for changes to take effect",
  micTitle: "Microphone",
  micLine: "Permission to access your microphone for audio recording",
  granted: "Granted",
  notGranted: "Not Granted",
  checking: "Checking...",
  requesting: "Requesting...",
  restartRequired: "Restart Required",
  requestPermission: "Request Permission",
  restartToast: "You need to restart the app to apply screen recording permission changes",
  dismiss: "Dismiss",

  supportCard: "Support & Legal",
  supportTitle: "Support & Feedback",
  supportLine: "Get help or send us your feedback",
  privacyTitle: "Privacy Policy",
  privacyLine: "Read our privacy policy",
  termsTitle: "Terms of Service",
  termsLine: "Read our terms of service",
  view: "View",

  accountCard: "Account",
  defaultName: "User",
  signedInVia: "Signed in via",
  providerGoogle: "Google",
  providerApple: "Apple",
  providerEmail: "Email",
  signOutTitle: "Sign Out",
  signOutLine: "Sign out from your account",
  signOut: "Sign Out",
  signOutLog: "Error signing out:",
  deleteTitle: "Delete Account",
  deleteLine: "Permanently delete your account and all data",
  delete: "Delete",
  deleteDialogTitle: "Are you absolutely sure?",
  deleteDialogBefore: "Before deleting your account:",
  deleteDialogItem: "All your data will be permanently deleted.",
  deleteDialogProceed: "Would you like to proceed?",
  deleteConfirm: "Delete Account",
  deleting: "Deleting...",
} as const;

/** What the account deletion reports, in a toast or on the login page. */
export const DELETE_TEXTS = {
  noUser: "No user found. Please try signing out and signing in again.",
  deleted: "Account deleted",
  signInAgainMessage: "Please sign in again to delete your account.",
  signInAgainToast: "Please sign out and sign in again to delete your account.",
  permissionDenied: "You don't have permission to delete this account.",
  failed: "Failed to delete account. Please try again later or contact support.",
  audioLeftBehind:
    "Your account was not deleted: the audio of your meetings could not be deleted. Please try again later or contact support.",
} as const;

/** The product's name, whose initial stands in for a user with neither name nor e-mail. */
export const PRODUCT_NAME = "Tesmors";

export const RESTART_TOAST_MS = 10000;
