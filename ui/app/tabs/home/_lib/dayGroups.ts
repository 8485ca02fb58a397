// Day groups of the tesmor list, in local time.
import type { TesmorDisplayData } from "@/shared/services/tesmorStore";
import { HOME_TEXTS } from "./homeText";

export interface DayGroup {
  label: string;
  tesmors: TesmorDisplayData[];
}

const monthDay = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric" });

const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

/** "EARLIER TODAY", "DEC 3", or "JAN 5 2025" for another year. */
export function dayLabel(date: Date, now: Date): string {
  if (sameDay(date, now)) return HOME_TEXTS.earlierToday;
  const label = monthDay.format(date).toUpperCase();
  return date.getFullYear() === now.getFullYear() ? label : `${label} ${date.getFullYear()}`;
}

const localMidnight = (date: Date) => new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();

/** Groups by day label: today first, then later days first; newest first inside a group. */
export function groupByDay(tesmors: TesmorDisplayData[], now: Date): DayGroup[] {
  const groups = new Map<string, { day: number; tesmors: TesmorDisplayData[] }>();
  for (const tesmor of tesmors) {
    const label = dayLabel(tesmor.dateCreated, now);
    const group = groups.get(label) ?? { day: localMidnight(tesmor.dateCreated), tesmors: [] };
    group.tesmors.push(tesmor);
    groups.set(label, group);
  }
  const today = (label: string) => (label === HOME_TEXTS.earlierToday ? 1 : 0);
  return [...groups.entries()]
    .sort(([a, x], [b, y]) => today(b) - today(a) || y.day - x.day)
    .map(([label, group]) => ({
      label,
      tesmors: [...group.tesmors].sort((a, b) => b.dateCreated.getTime() - a.dateCreated.getTime()),
    }));
}
