// The paths the user visited in the main window, oldest first, for the title bar's back button.
import { currentWindowLabel } from "@/shared/appshell/host";
import { NAVIGATION_HISTORY_KEY } from "@/shared/storage/keys";

/** The window whose visits make the history; the mini window shares the storage, not the Back. */
export const HISTORY_WINDOW = "main";

export const MAX_HISTORY_ENTRIES = 10;

/** The list after visiting `path`: appended unless it repeats the last entry, capped at ten. */
export function withVisit(history: readonly string[], path: string): string[] {
  if (history.length > 0 && history[history.length - 1] === path) return [...history];
  return [...history, path].slice(-MAX_HISTORY_ENTRIES);
}

export function readHistory(): string[] {
  let text: string | null;
  try {
    text = localStorage.getItem(NAVIGATION_HISTORY_KEY);
  } catch (error) {
    console.error("Failed to parse navigation history:", error);
    return [];
  }
  if (!text) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : [];
  } catch (error) {
    console.error("Failed to parse navigation history:", error);
    return [];
  }
}

export function saveHistory(history: readonly string[]): void {
  try {
    localStorage.setItem(NAVIGATION_HISTORY_KEY, JSON.stringify(history));
  } catch (error) {
    console.error("Failed to save navigation history:", error);
  }
}

/** Records a visit of `path` in the stored list; a visit in another window than the main one is not kept. */
export function recordVisit(path: string): void {
  if (currentWindowLabel() !== HISTORY_WINDOW) return;
  const history = readHistory();
  if (history.length === 0 || history[history.length - 1] !== path) saveHistory(withVisit(history, path));
}
