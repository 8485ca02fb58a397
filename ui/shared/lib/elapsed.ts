// The meeting time as the timer view writes it ("mm:ss", minutes unwrapped) and
// read back from a stored record.

const twoDigits = (n: number) => String(n).padStart(2, "0");

/** Minutes and seconds; the minutes are not wrapped into hours (3725 s is "62:05"). */
export function formatElapsed(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${twoDigits(Math.floor(whole / 60))}:${twoDigits(whole % 60)}`;
}

/** Whole seconds of what `formatElapsed` wrote; 0 for anything else ("N/A", ""). */
export function parseElapsed(formatted: string): number {
  const match = /^(\d+):(\d{2})$/.exec(formatted);
  return match ? Number(match[1]) * 60 + Number(match[2]) : 0;
}
