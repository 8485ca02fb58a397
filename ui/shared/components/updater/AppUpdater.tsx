"use client";

// Checks for updates in every window, announces them to the title bar and
// installs one on request. What other components use (the window events,
// the storage keys, `requestUpdate()` to open the dialog) is in updateEvents.ts.

import { useEffect, useState } from "react";
import { checkForUpdate, getTimerState, type UpdateDownloadEvent, type UpdateInfo } from "@/shared/appshell/host";
import { toast } from "@/shared/components/ui/toast";
import { APP_VERSION } from "@/shared/config/build";
import { AnalyticsEvent, AnalyticsProperty, initAnalytics, trackEvent } from "@/shared/services/analytics";
import { LATEST_UPDATE_VERSION_KEY, UPDATE_DETAILS_KEY } from "@/shared/storage/keys";
import { isRecordingOrProcessing } from "@/shared/hooks/useRecordingState";
import {
  UPDATE_AVAILABLE_EVENT,
  UPDATE_NOT_AVAILABLE_EVENT,
  UPDATE_REQUESTED_EVENT,
  type UpdateAvailableDetail,
} from "./updateEvents";
import { UpdateModal } from "./UpdateModal";

export const FIRST_CHECK_DELAY_MS = 5000;
export const CHECK_INTERVAL_MS = 1_800_000;

export const UPDATE_BLOCKED_TITLE = "Cannot update during recording";
export const UPDATE_BLOCKED_DESCRIPTION = "Please finish recording before updating the app.";
export const UPDATE_BLOCKED_ERROR = "Cannot update during recording or processing";
export const UPDATE_GONE_ERROR = "Update is no longer available";

/** Runs on every mount of the frame, in every window and after every full load. */
export function reportAppLaunch(): void {
  initAnalytics();
  trackEvent(AnalyticsEvent.APP_LAUNCHED, {
    app_version: APP_VERSION,
    [AnalyticsProperty.PLATFORM]: "desktop",
  });
}

function forgetAnnouncement(): void {
  localStorage.removeItem(LATEST_UPDATE_VERSION_KEY);
  localStorage.removeItem(UPDATE_DETAILS_KEY);
}

async function timerIsRecording(): Promise<boolean> {
  try {
    return (await getTimerState()).is_recording;
  } catch (error) {
    console.error("[UPDATER] Error getting timer state:", error);
    return false;
  }
}

/** One scheduled check: announces a new version, or withdraws a stale announcement. */
export async function checkForUpdates(): Promise<void> {
  try {
    if (await isRecordingOrProcessing()) return;
    const update = await checkForUpdate();
    if (update) {
      if (update.version !== localStorage.getItem(LATEST_UPDATE_VERSION_KEY)) {
        localStorage.setItem(LATEST_UPDATE_VERSION_KEY, update.version);
        localStorage.setItem(UPDATE_DETAILS_KEY, JSON.stringify(update));
        const isRecording = (await isRecordingOrProcessing()) || (await timerIsRecording());
        const detail: UpdateAvailableDetail = {
          version: update.version,
          body: update.body,
          date: update.date,
          isRecording,
        };
        window.dispatchEvent(new CustomEvent(UPDATE_AVAILABLE_EVENT, { detail }));
      } else {
        window.dispatchEvent(new CustomEvent(UPDATE_AVAILABLE_EVENT));
      }
    } else if (localStorage.getItem(LATEST_UPDATE_VERSION_KEY) !== null) {
      forgetAnnouncement();
      window.dispatchEvent(new CustomEvent(UPDATE_NOT_AVAILABLE_EVENT));
    }
  } catch (error) {
    console.error("[UPDATER] Error checking for updates:", error);
  }
}

/**
 * The dialog's download and installation: checks again, so the update is current.
 * Its own refusals are errors, not texts: the dialog shows its general failure
 * text for them and keeps the updater's plain texts for what the host reports.
 */
export async function installUpdate(onEvent: (event: UpdateDownloadEvent) => void): Promise<void> {
  if (await isRecordingOrProcessing()) throw new Error(UPDATE_BLOCKED_ERROR);
  const update = await checkForUpdate();
  if (!update) throw new Error(UPDATE_GONE_ERROR);
  await update.downloadAndInstall(onEvent);
  forgetAnnouncement();
}

/** The announced update, or null when none is stored or it does not parse (then forgotten). */
function storedUpdate(): UpdateInfo | null {
  const text = localStorage.getItem(UPDATE_DETAILS_KEY);
  if (text === null) return null;
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed && typeof parsed === "object" && typeof (parsed as UpdateInfo).version === "string") {
      return parsed as UpdateInfo;
    }
  } catch {
    // forgotten below
  }
  console.error("[UPDATER] Stored update details are unreadable; forgetting them");
  forgetAnnouncement();
  return null;
}

export function AppUpdater() {
  const [pending, setPending] = useState<UpdateInfo | null>(null);

  useEffect(() => {
    reportAppLaunch();

    let active = true;
    const onRequested = async () => {
      if (await isRecordingOrProcessing()) {
        toast.warning(UPDATE_BLOCKED_TITLE, { description: UPDATE_BLOCKED_DESCRIPTION, duration: 5000 });
        return;
      }
      const update = storedUpdate();
      if (update && active) setPending(update);
    };
    window.addEventListener(UPDATE_REQUESTED_EVENT, onRequested);
    const first = setTimeout(() => void checkForUpdates(), FIRST_CHECK_DELAY_MS);
    const periodic = setInterval(() => void checkForUpdates(), CHECK_INTERVAL_MS);
    return () => {
      active = false;
      window.removeEventListener(UPDATE_REQUESTED_EVENT, onRequested);
      clearTimeout(first);
      clearInterval(periodic);
    };
  }, []);

  if (!pending) return null;
  return (
    <UpdateModal
      isOpen
      updateVersion={pending.version}
      updateCallback={installUpdate}
      onComplete={() => setPending(null)}
    />
  );
}
