// Date texts of meetings, always en-US.

/** The title of a meeting started without a calendar event, e.g. "January 31 Meeting". */
export function defaultMeetingTitle(now: Date): string {
  return `${now.toLocaleDateString("en-US", { month: "long", day: "numeric" })} Meeting`;
}

/** e.g. "January 31, 2025". */
export function recordingDateLine(now: Date): string {
  return now.toLocaleDateString("en-US", { month: "long", day: "numeric", year: "numeric" });
}
