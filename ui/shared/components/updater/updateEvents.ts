// What the updater shares with the title bar (and any other listener).
//
// Window events (dispatched on `window`, never crossing to the other window):
// - "update-available": detail `UpdateAvailableDetail` when a version is newly
//   announced; no detail (null) when the version found was announced before,
//   in which case read `LATEST_UPDATE_VERSION_KEY` from local storage.
// - "update-not-available": no detail; the announcement is withdrawn.
// - "update-requested": no detail; sent by whoever shows the Update button
//   (use `requestUpdate()`); `AppUpdater` answers by opening the update dialog.
//
// Local storage (shared by both windows, survives restarts):
// `LATEST_UPDATE_VERSION_KEY` holds the announced version,
// `UPDATE_DETAILS_KEY` the JSON of that update (`UpdateInfo`).
export { LATEST_UPDATE_VERSION_KEY, UPDATE_DETAILS_KEY } from "@/shared/storage/keys";

export const UPDATE_AVAILABLE_EVENT = "update-available";
export const UPDATE_NOT_AVAILABLE_EVENT = "update-not-available";
export const UPDATE_REQUESTED_EVENT = "update-requested";

export interface UpdateAvailableDetail {
  version: string;
  body: string | null;
  date: string | null;
  /** Whether a recording or processing ran when the update was found. */
  isRecording: boolean;
}

/** Asks `AppUpdater` to install the announced update. */
export function requestUpdate(): void {
  window.dispatchEvent(new CustomEvent(UPDATE_REQUESTED_EVENT));
}
