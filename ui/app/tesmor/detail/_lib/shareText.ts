// Texts of the share dialog of the tesmor detail page.

export const SHARE_TEXTS = {
  trigger: "Share",
  title: "Share Tesmors",
  description: "Choose your sharing preferences below",
  linkSharing: "Link Sharing",
  linkSharingDetail: "Enable or disable link sharing",
  disabled: "Link sharing is currently disabled",
  copyLabel: "Copy link",
  close: "Close",
  saved: "Sharing settings updated",
  savedDetail: "Your sharing preferences have been saved.",
  saveFailed: "Failed to update sharing settings",
  saveFailedDetail: "Please try again later.",
  copied: "Link copied to clipboard",
  dismiss: "Dismiss",
  copyFailed: "Failed to copy link",
  copyFailedDetail: "Please try again.",
  noClipboard: "Clipboard API not available",
  readFailedLog: "Error fetching sharing settings:",
  saveFailedLog: "Error updating sharing settings:",
} as const;

export const copiedDetail = (title: string) => `Link to "${title}" has been copied.`;
