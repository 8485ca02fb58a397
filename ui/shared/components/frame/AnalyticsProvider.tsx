"use client";

import dynamic from "next/dynamic";
import { PostHogProvider } from "posthog-js/react";
import { Suspense, type ReactNode } from "react";
import { analyticsClient } from "@/shared/services/analytics";

// Client only: reading the query string would otherwise opt the whole page
// out of the static export.
const PageViewTracker = dynamic(() => import("./PageViewTracker"), { ssr: false });

export function AnalyticsProvider({ children }: { children: ReactNode }) {
  return (
    <PostHogProvider client={analyticsClient}>
      {children}
      <Suspense fallback={null}>
        <PageViewTracker />
      </Suspense>
    </PostHogProvider>
  );
}
