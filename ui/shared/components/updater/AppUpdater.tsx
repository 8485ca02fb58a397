"use client";

import { useEffect } from "react";
import { APP_VERSION } from "@/shared/config/build";
import { AnalyticsEvent, AnalyticsProperty, initAnalytics, trackEvent } from "@/shared/services/analytics";

/** Runs on every mount of the frame, in every window and after every full load. */
export function reportAppLaunch(): void {
  initAnalytics();
  trackEvent(AnalyticsEvent.APP_LAUNCHED, {
    app_version: APP_VERSION,
    [AnalyticsProperty.PLATFORM]: "desktop",
  });
}

export function AppUpdater() {
  useEffect(() => {
    reportAppLaunch();
  }, []);
  return null;
}
