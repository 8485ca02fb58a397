"use client";

import { useEffect, useRef } from "react";
import { currentWindowLabel } from "@/shared/appshell/host";
import { PROCESSING_ROUTE } from "@/shared/config/routes";
import { browserLocation } from "@/shared/lib/location";
import { startKeptMeetingsRunner } from "@/shared/processing/keptMeetingsRunner";
import { useAuth } from "@/shared/providers/AuthProvider";
import { toast } from "@/shared/components/ui/toast";

/** The one window that processes kept meetings; the mini window never does. */
const RUNNER_WINDOW = "main";

/** One toast however often it is told. */
const NOT_KEPT_TOAST_ID = "kept-meeting-not-kept";

const tell = (text: string) => toast.error(text, { id: NOT_KEPT_TOAST_ID, duration: 15000 });

/**
 * Processes the signed-in user's kept meetings in the background, in the main window, on every
 * page but the processing page, which runs the meeting it shows.
 */
export function KeptMeetingsRunner() {
  const { user } = useAuth();
  const latest = useRef(user);
  useEffect(() => {
    latest.current = user;
  }, [user]);
  // One runner per user: a new user object for the same user (a fresh token) goes on with it.
  const uid = user?.uid ?? null;
  useEffect(() => {
    const current = latest.current;
    if (!uid || !current || current.uid !== uid || currentWindowLabel() !== RUNNER_WINDOW) return;
    if (browserLocation.pathname().includes(PROCESSING_ROUTE)) return;
    const stop = startKeptMeetingsRunner(current, tell);
    // A page being left (Finish's way to processing among them) starts nothing more: the page it
    // opens runs its own meeting.
    window.addEventListener("beforeunload", stop);
    return () => {
      window.removeEventListener("beforeunload", stop);
      stop();
    };
  }, [uid]);
  return null;
}
