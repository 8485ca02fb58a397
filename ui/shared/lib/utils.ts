import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

/** Joins class lists and lets the later of two conflicting Tailwind utilities win. */
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}

const shortDate = new Intl.DateTimeFormat("en-US", {
  month: "short",
  day: "numeric",
  year: "numeric",
});

/** "Jan 5, 2025" whatever the system language. */
export function formatShortDate(date: Date | string | number): string {
  return shortDate.format(date instanceof Date ? date : new Date(date));
}
