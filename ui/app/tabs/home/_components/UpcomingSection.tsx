"use client";

import { useEffect, useState } from "react";
import { cn } from "@/shared/lib/utils";
import { useAuth } from "@/shared/providers/AuthProvider";
import { useCalendar } from "@/shared/providers/CalendarProvider";
import { UPCOMING_TEXTS } from "../_lib/homeText";
import { UPCOMING_COUNT } from "../_lib/upcoming";
import { ConnectCalendarButton } from "./ConnectCalendarButton";
import { UpcomingMeetingItem } from "./UpcomingMeetingItem";

export type UpcomingState = "loading" | "login" | "connect" | "error" | "empty" | "meetings";
export const FADE_MS = 200;

export interface UpcomingInputs {
  signedIn: boolean;
  hasCalendarScope: boolean | undefined;
  busy: boolean;
  failed: boolean;
  eventCount: number;
}

/** What the section should show; the first match wins. */
export function upcomingState({ signedIn, hasCalendarScope, busy, failed, eventCount }: UpcomingInputs): UpcomingState {
  if ((signedIn && hasCalendarScope === undefined) || busy) return "loading";
  if (!signedIn) return "login";
  if (!hasCalendarScope) return "connect";
  if (failed) return "error";
  return eventCount > 0 ? "meetings" : "empty";
}

function SkeletonRow() {
  return (
    <div className="flex animate-pulse items-center justify-between rounded-lg border border-gray-100 px-3 py-2">
      <div className="flex items-center gap-3">
        <div className="h-6 w-6 rounded-full bg-gray-200" />
        <div className="h-4 w-36 rounded bg-gray-200" />
        <div className="h-3 w-20 rounded bg-gray-200" />
      </div>
      <div className="h-3 w-16 rounded bg-gray-200" />
    </div>
  );
}

/** The next calendar meetings, each of which can start a recording. */
export function UpcomingSection() {
  const { user } = useAuth();
  const { hasCalendarScope, loading, error, events, refreshEvents } = useCalendar();
  const [shown, setShown] = useState<UpcomingState>("loading");

  useEffect(() => {
    if (user && hasCalendarScope === true) void refreshEvents(UPCOMING_COUNT);
    // Asked again when the user or the access changes, not for a new callback.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [user, hasCalendarScope]);

  const target = upcomingState({
    signedIn: Boolean(user),
    hasCalendarScope,
    busy: loading,
    failed: Boolean(error),
    eventCount: events.length,
  });

  // Fade out, and show the new state 200 ms after the last change.
  useEffect(() => {
    if (target === shown) return;
    const timer = setTimeout(() => setShown(target), FADE_MS);
    return () => clearTimeout(timer);
  }, [target, shown]);
  const visible = target === shown;

  return (
    <section className="mb-8" aria-label={UPCOMING_TEXTS.heading}>
      <h2 className="mb-3 text-lg font-semibold text-gray-900">{UPCOMING_TEXTS.heading}</h2>
      <div
        data-state={shown}
        className={cn(
          "transition-all duration-200 ease-in-out",
          visible ? "translate-y-0 opacity-100" : "translate-y-1 opacity-0",
        )}
      >
        {shown === "loading" && (
          <div className="flex flex-col gap-4">
            <SkeletonRow />
            <SkeletonRow />
          </div>
        )}
        {shown === "login" && <p className="text-sm text-gray-600">{UPCOMING_TEXTS.signIn}</p>}
        {shown === "connect" && (
          <div className="flex flex-col items-start gap-3">
            <p className="text-sm text-gray-600">{UPCOMING_TEXTS.connect}</p>
            <ConnectCalendarButton onSuccess={() => void refreshEvents(UPCOMING_COUNT)} />
          </div>
        )}
        {shown === "error" && (
          <div className="flex flex-col items-start gap-3">
            <p className="text-sm text-red-600">{UPCOMING_TEXTS.failed}</p>
            <button
              type="button"
              onClick={() => void refreshEvents(UPCOMING_COUNT)}
              className="rounded-md border border-gray-300 px-3 py-1 text-sm text-gray-700 hover:bg-gray-50"
            >
              {UPCOMING_TEXTS.tryAgain}
            </button>
          </div>
        )}
        {shown === "empty" && <p className="text-sm text-gray-600">{UPCOMING_TEXTS.empty}</p>}
        {shown === "meetings" && (
          <div className="flex flex-col gap-4">
            {events.map((event) => (
              <UpcomingMeetingItem key={event.id} event={event} />
            ))}
          </div>
        )}
      </div>
    </section>
  );
}
