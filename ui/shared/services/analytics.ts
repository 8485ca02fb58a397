// Product analytics. None of these calls ever throws into its caller.
import posthog from "posthog-js";
import { posthogHost, posthogKey } from "@/shared/config/build";

export const AnalyticsEvent = {
  RECORDING_STARTED: "desktop_recording_started",
  RECORDING_ENDED: "desktop_recording_ended",
  RECORDING_MINIMIZED: "desktop_recording_minimized",
  CALENDAR_RECORDING_STARTED: "desktop_calendar_recording_started",
  PROCESSING_CANCELLED: "desktop_processing_cancelled",
  FILE_UPLOADED: "desktop_file_uploaded",
  FILE_UPLOAD_BUTTON_CLICKED: "desktop_file_upload_button_clicked",
  CHAT_MESSAGE_SENT: "desktop_chat_message_sent",
  RECORDING_ERROR: "desktop_recording_error",
  PROCESSING_ERROR: "desktop_processing_error",
  TESMOR_LINK_COPIED: "desktop_tesmor_link_copied",
  TESMORS_THUMBS_UP: "desktop_tesmors_thumbs_up",
  TESMORS_THUMBS_DOWN: "desktop_tesmors_thumbs_down",
  SUPPORT_BUTTON_CLICKED: "desktop_support_button_clicked_in_settings",
  SUPPORT_DIALOG_SUBMITTED: "desktop_support_dialog_submitted",
  TESMOR_VIEWED: "desktop_tesmor_viewed",
  APP_LAUNCHED: "desktop_app_launched",
  NOTES_EDITED: "desktop_notes_edited",
  DESKTOP_SIGN_UP: "desktop_sign_up",
  DESKTOP_SIGN_IN: "desktop_sign_in",
  DESKTOP_SIGN_OUT: "desktop_sign_out",
  DESKTOP_DELETE_ACCOUNT: "desktop_delete_account",
} as const;

export type AnalyticsEventName = (typeof AnalyticsEvent)[keyof typeof AnalyticsEvent];

export const AnalyticsProperty = {
  TESMOR_ID: "tesmor_id",
  TESMOR_TITLE: "tesmor_title",
  TESMOR_TYPE: "tesmor_type",
  TESMOR_DURATION: "tesmor_duration_seconds",
  ERROR_TYPE: "error_type",
  ERROR_MESSAGE: "error_message",
  MESSAGE_LENGTH: "message_length",
  CHAT_HISTORY_LENGTH: "chat_history_length",
  FILE_TYPE: "file_type",
  FILE_SIZE: "file_size",
  SOURCE: "source",
  PLATFORM: "platform",
} as const;

export type AnalyticsProperties = Record<string, unknown>;

/** Everyone is this id until identifyUser names them. */
export const ANONYMOUS_DISTINCT_ID = "unknown-user";

/** Client options; the key and host are build settings. */
export function analyticsOptions(host: string | undefined) {
  return {
    api_host: host,
    ui_host: host,
    capture_pageview: true,
    capture_pageleave: true,
    debug: true,
    persistence: "localStorage" as const,
    bootstrap: { distinctID: ANONYMOUS_DISTINCT_ID },
  };
}

let started = false;

/** Starts the client once per page load. */
export function initAnalytics(): void {
  try {
    if (typeof window === "undefined") return;
    if (started || posthog.__loaded) {
      console.log("PostHog already initialized");
      return;
    }
    const key = posthogKey();
    if (!key) {
      console.warn("PostHog API key not found in environment variables");
      return;
    }
    posthog.init(key, analyticsOptions(posthogHost()));
    started = true;
  } catch (error) {
    console.error("Error initializing PostHog:", error);
  }
}

export function trackEvent(eventName: string, properties?: AnalyticsProperties): void {
  try {
    posthog.capture(eventName, properties);
  } catch (error) {
    console.error(`Error tracking event ${eventName}:`, error);
  }
}

export function identifyUser(distinctId: string, properties?: AnalyticsProperties): void {
  try {
    posthog.identify(distinctId, properties);
  } catch (error) {
    console.error("Error identifying user:", error);
  }
}

export function resetAnalyticsUser(): void {
  try {
    posthog.reset();
  } catch (error) {
    console.error("Error resetting user:", error);
  }
}

/** The client itself, for the analytics provider. */
export const analyticsClient = posthog;
