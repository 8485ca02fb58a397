"use client";

import { useRouter } from "next/navigation";
import { useCallback } from "react";
import { emit } from "@/shared/appshell/host";
import { HOME_ROUTE, NEW_TESMOR_ROUTE_PREFIX } from "@/shared/config/routes";
import { browserLocation } from "@/shared/lib/location";
import { flushPendingWrites } from "@/shared/lib/pendingWrites";
import { readHistory, saveHistory } from "./navigationHistory";

/** Sent to every window just before the back button navigates (recordings stop on it). */
export const BEFORE_NAVIGATION_EVENT = "before-navigation";
export const BEFORE_NAVIGATION_WAIT_MS = 100;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

type Push = (href: string) => void;

/**
 * Every window hears that this page is left, and gets a moment to act on it; the
 * page's waiting writes are kept on this machine before a full load could drop them.
 */
async function announceLeaving(): Promise<void> {
  await emit(BEFORE_NAVIGATION_EVENT);
  await Promise.all([sleep(BEFORE_NAVIGATION_WAIT_MS), flushPendingWrites()]);
}

/** Home from the new-tesmor pages; else the previous path of the history, the web history, or home. */
function goBack(push: Push): void {
  if (browserLocation.pathname().includes(NEW_TESMOR_ROUTE_PREFIX)) {
    push(HOME_ROUTE);
    return;
  }
  const history = readHistory();
  console.log("Navigation history:", history);
  if (history.length >= 2) {
    history.pop();
    saveHistory(history);
    const target = history[history.length - 1];
    console.log("Navigating back to:", target);
    browserLocation.replace(target);
  } else if (window.history.length > 1) {
    console.log("Using browser history.back()");
    window.history.back();
  } else {
    console.log("No history found, navigating to home");
    push(HOME_ROUTE);
  }
}

/** What the back button does, once confirmed where the page asks for it; a failed step ends at home. */
export function useBackNavigation(): () => Promise<void> {
  const router = useRouter();
  return useCallback(async () => {
    try {
      await announceLeaving();
      goBack((href) => router.push(href));
    } catch (error) {
      console.error("Error during navigation:", error);
      router.push(HOME_ROUTE);
    }
  }, [router]);
}
