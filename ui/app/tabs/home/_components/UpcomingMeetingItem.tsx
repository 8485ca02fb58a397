"use client";

import { useEffect, useReducer, useState } from "react";
import { RECORDING_ROUTE } from "@/shared/config/routes";
import { usePermissionCheck } from "@/shared/hooks/usePermissionCheck";
import { browserLocation } from "@/shared/lib/location";
import { cn } from "@/shared/lib/utils";
import { usePermissions } from "@/shared/providers/PermissionsContext";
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
  msUntilStartWindow,
  startsSoon,
} from "../_lib/upcoming";

const LOG = "[UpcomingMeetingItem] ";
// Longer waits than this overflow the browser's timers; such a meeting is days away.
const MAX_TIMER_MS = 2_147_483_647;

/** One upcoming meeting: its start, a countdown, and Start to record it. */
export function UpcomingMeetingItem({ event }: { event: CalendarEvent }) {
  const { refreshPermissions } = usePermissions();
  const checkPermissionsBeforeRecording = usePermissionCheck(LOG);
  // Counts redraws: the first (after mounting) shows the row, every 60 s one more.
  const [draws, redraw] = useReducer((count: number) => count + 1, 0);
  const [hovered, setHovered] = useState(false);
  // A calendar event may have no title: it starts an untitled meeting.
  const title = event.summary ?? "";
  // Null for an event without a start: it shows no time and no countdown, and can be started at any time.
  const start = eventTime(event.start?.dateTime);

  // Fresh permission states for a later Start.
  useEffect(() => {
    void refreshPermissions();
  }, [refreshPermissions]);

  useEffect(() => {
    const first = setTimeout(redraw, 0);
    const interval = setInterval(redraw, COUNTDOWN_REFRESH_MS);
    return () => {
      clearTimeout(first);
      clearInterval(interval);
    };
  }, []);

  // Start shows the moment the start window opens, not at the next minute's redraw.
  useEffect(() => {
    if (start === null) return;
    const untilWindow = msUntilStartWindow(start, Date.now());
    if (untilWindow < 0 || untilWindow > MAX_TIMER_MS) return;
    const timer = setTimeout(redraw, untilWindow + 1);
    return () => clearTimeout(timer);
  }, [start]);

  if (draws === 0) return null;

  // Which control shows, and the countdown, are decided for the time of each draw.
  // eslint-disable-next-line react-hooks/purity
  const now = Date.now();
  const soon = start === null || startsSoon(start, now);

  const startRecording = async () => {
    if (!(await checkPermissionsBeforeRecording())) return;
    const properties: Record<string, unknown> = {
      [AnalyticsProperty.TESMOR_TITLE]: title,
      calendar_event_id: event.id,
    };
    const minutes = eventMinutes(start, eventTime(event.end?.dateTime));
    if (minutes !== null) properties.event_duration_tesmors = minutes;
    if (Array.isArray(event.attendees)) properties.has_participants = event.attendees.length > 0;
    trackEvent(AnalyticsEvent.CALENDAR_RECORDING_STARTED, properties);
    localStorage.setItem(UPCOMING_MEETING_TITLE_KEY, title);
    // A full load: the recording page takes the title once as it starts.
    browserLocation.replace(RECORDING_ROUTE);
  };

  return (
    <div
      data-event-id={event.id}
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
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
        <span className="truncate text-sm text-gray-900">{title}</span>
        {start !== null && <span className="shrink-0 text-xs text-gray-500">{formatStartTime(start)}</span>}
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
            {start !== null && countdownText(start, now)}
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
