// Time arithmetic of an upcoming meeting's row.

/** Below this many seconds until the start, the row offers "Start" instead of a countdown. */
export const START_WINDOW_SECONDS = 660;
export const COUNTDOWN_REFRESH_MS = 60_000;
/** How many upcoming meetings the home page asks for. */
export const UPCOMING_COUNT = 5;

/**
 * The instant an event's start or end text names; a bare date (all-day event) reads as
 * midnight UTC. Null when the event has none (or one that names no time).
 */
export function eventTime(dateTime: string | undefined): number | null {
  if (!dateTime) return null;
  const ms = new Date(dateTime).getTime();
  return Number.isFinite(ms) ? ms : null;
}

export function startsSoon(startMs: number, nowMs: number): boolean {
  return startMs - nowMs < START_WINDOW_SECONDS * 1000;
}

/** Milliseconds until `startsSoon` turns true (negative once it has). */
export function msUntilStartWindow(startMs: number, nowMs: number): number {
  return startMs - START_WINDOW_SECONDS * 1000 - nowMs;
}

const unit = (count: number, word: string) => `${count} ${word}${count === 1 ? "" : "s"}`;

/** "In 2 days, 1 hour", "In 1 hour, 5 mins", "In 45 mins". */
export function countdownText(startMs: number, nowMs: number): string {
  const totalMinutes = Math.floor((startMs - nowMs) / 60000);
  const hours = Math.floor(totalMinutes / 60);
  const minutes = totalMinutes % 60;
  const days = Math.floor(hours / 24);
  const hoursOfDay = hours % 24;
  if (days > 0) {
    let text = `In ${unit(days, "day")}`;
    if (hoursOfDay > 0) text += `, ${unit(hoursOfDay, "hour")}`;
    if (minutes > 0) text += `, ${unit(minutes, "min")}`;
    return text;
  }
  if (hoursOfDay > 0) return `In ${unit(hoursOfDay, "hour")}${minutes > 0 ? `, ${unit(minutes, "min")}` : ""}`;
  return `In ${unit(minutes, "min")}`;
}

const startTimeFormat = new Intl.DateTimeFormat("en-US", { hour: "numeric", minute: "2-digit", hour12: true });

/** "3:05 PM" (with a plain space, which some ICU versions replace by a narrow one). */
export function formatStartTime(ms: number): string {
  const part = (type: string) => startTimeFormat.formatToParts(ms).find((p) => p.type === type)?.value ?? "";
  return `${part("hour")}:${part("minute")} ${part("dayPeriod")}`;
}

/** The event's length in whole minutes, rounded; null without a start or an end. */
export function eventMinutes(startMs: number | null, endMs: number | null): number | null {
  if (startMs === null || endMs === null) return null;
  return Math.round((endMs - startMs) / 60000);
}
