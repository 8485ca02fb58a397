"use client";

import { useEffect, useState } from "react";
import { usePermissionCheck } from "@/shared/hooks/usePermissionCheck";
import { browserLocation } from "@/shared/lib/location";
import { cn } from "@/shared/lib/utils";
import { usePermissions } from "@/shared/providers/PermissionsProvider";
import { AnalyticsEvent, AnalyticsProperty, trackEvent } from "@/shared/services/analytics";
import type { CalendarEvent } from "@/shared/services/calendarService";
import { UPCOMING_MEETING_TITLE_KEY } from "@/shared/storage/keys";
import { GOOGLE_CALENDAR_ICON, UPCOMING_TEXTS } from "../_lib/homeText";
import {
  countdownText,
  COUNTDOWN_REFRESH_MS,
  eventMinutes,
  eventTime,
  formatStartTime,
  startsSoon,
} from "../_lib/upcoming";

export const RECORDING_ROUTE = "/create-new-tesmor/recording";
const LOG = "[UpcomingMeetingItem] ";

/** One upcoming meeting: its start, a countdown, and Start to record it. */
export function UpcomingMeetingItem({ event }: { event: CalendarEvent }) {
  const { refreshPermissions } = usePermissions();
  const checkPermissionsBeforeRecording = usePermissionCheck(LOG);
  const [now, setNow] = useState<number | null>(null);
  const [hovered, setHovered] = useState(false);

  // Fresh permission states for a later Start.
  useEffect(() => {
    void refreshPermissions();
  }, [refreshPermissions]);

  useEffect(() => {
    const tick = () => setNow(Date.now());
    const first = setTimeout(tick, 0);
    const interval = setInterval(tick, COUNTDOWN_REFRESH_MS);
    return () => {
      clearTimeout(first);
      clearInterval(interval);
    };
  }, []);

  if (now === null) return null;

  const start = eventTime(event.start.dateTime);
  const soon = startsSoon(start, now);

  const startRecording = async () => {
    if (!(await checkPermissionsBeforeRecording())) return;
    const properties: Record<string, unknown> = {
      [AnalyticsProperty.TESMOR_TITLE]: event.summary,
      calendar_event_id: event.id,
      event_duration_tesmors: eventMinutes(start, eventTime(event.end.dateTime)),
    };
    if (Array.isArray(event.attendees)) properties.has_participants = event.attendees.length > 0;
    trackEvent(AnalyticsEvent.CALENDAR_RECORDING_STARTED, properties);
    localStorage.setItem(UPCOMING_MEETING_TITLE_KEY, event.summary);
    // A full load: the recording page takes the title once as it starts.
    browserLocation.replace(RECORDING_ROUTE);
  };

  const hover = (on: boolean) => {
    setHovered(on);
    setNow(Date.now());
  };

  return (
    <div
      data-event-id={event.id}
      onPointerEnter={() => hover(true)}
      onPointerLeave={() => hover(false)}
      className="flex items-center justify-between gap-3 rounded-lg border border-gray-200 bg-white px-3 py-2 transition-colors hover:border-gray-400"
    >
      <div className="flex min-w-0 items-center gap-3">
        {/* eslint-disable-next-line @next/next/no-img-element */}
        <img
          src={GOOGLE_CALENDAR_ICON}
          alt={UPCOMING_TEXTS.calendarIconAlt}
          width={24}
          height={24}
          className="h-6 w-6"
        />
        <span className="truncate text-sm text-gray-900">{event.summary}</span>
        <span className="shrink-0 text-xs text-gray-500">{formatStartTime(start)}</span>
      </div>
      {soon ? (
        <button
          type="button"
          onClick={() => void startRecording()}
          className="shrink-0 rounded-md bg-accent px-3 py-1 text-xs font-medium text-white hover:bg-accent/90"
        >
          {UPCOMING_TEXTS.start}
        </button>
      ) : (
        <div className="relative flex shrink-0 items-center justify-end">
          <span
            className={cn(
              "text-xs text-gray-500 transition-opacity duration-300",
              hovered ? "opacity-0" : "opacity-100",
            )}
          >
            {countdownText(start, now)}
          </span>
          <button
            type="button"
            onClick={() => void startRecording()}
            tabIndex={hovered ? 0 : -1}
            aria-hidden={!hovered}
            className={cn(
              "absolute right-0 rounded-md border border-accent bg-white px-3 py-1 text-xs font-medium whitespace-nowrap text-accent transition-opacity duration-300",
              hovered ? "opacity-100" : "pointer-events-none opacity-0",
            )}
          >
            {UPCOMING_TEXTS.startNow}
          </button>
        </div>
      )}
    </div>
  );
}
