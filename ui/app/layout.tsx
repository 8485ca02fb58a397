import "@fontsource-variable/inter";
import "./globals.css";
import "./window-controls.css";

import type { ReactNode } from "react";
import { preload } from "react-dom";
import { AnalyticsProvider } from "@/shared/components/frame/AnalyticsProvider";
import { FfmpegCheck } from "@/shared/components/frame/FfmpegCheck";
import { KeptWriteRefusals } from "@/shared/components/frame/KeptWriteRefusals";
import { KeptWritesSender } from "@/shared/components/frame/KeptWritesSender";
import { ProtectedRoute } from "@/shared/components/frame/ProtectedRoute";
import { KeptMeetingsRunner } from "@/shared/components/frame/KeptMeetingsRunner";
import { RecordingRecovery } from "@/shared/components/frame/RecordingRecovery";
import { ToastContainer } from "@/shared/components/frame/ToastContainer";
import { AppUpdater } from "@/shared/components/updater/AppUpdater";
import { AuthProvider } from "@/shared/providers/AuthProvider";
import { CalendarProvider } from "@/shared/providers/CalendarProvider";
import { PermissionsProvider } from "@/shared/providers/PermissionsProvider";
import { RecordingProvider } from "@/shared/providers/RecordingProvider";

// The Latin face is needed by every page; fetch it before the style sheet asks.
const interLatin = new URL(
  "../node_modules/@fontsource-variable/inter/files/inter-latin-wght-normal.woff2",
  import.meta.url,
).pathname;

export default function RootLayout({ children }: { children: ReactNode }) {
  preload(interLatin, { as: "font", type: "font/woff2", crossOrigin: "anonymous" });
  return (
    <html lang="en">
      <body className="font-inter text-gray-900 select-none">
        <AnalyticsProvider>
          <AuthProvider>
            <PermissionsProvider>
              <CalendarProvider autoFetch defaultMaxResults={10}>
                <RecordingProvider>
                  <KeptWritesSender />
                  <KeptWriteRefusals />
                  <RecordingRecovery />
                  <KeptMeetingsRunner />
                  <FfmpegCheck />
                  <AppUpdater />
                  <ProtectedRoute>{children}</ProtectedRoute>
                  <ToastContainer position="bottom-right" />
                </RecordingProvider>
              </CalendarProvider>
            </PermissionsProvider>
          </AuthProvider>
        </AnalyticsProvider>
      </body>
    </html>
  );
}
