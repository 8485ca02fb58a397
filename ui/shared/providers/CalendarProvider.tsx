"use client";

// Calendar access and upcoming events for a page. Each mounted provider checks
// and fetches on its own; the tokens they share live in the user document.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { toast } from "@/shared/components/ui/toast";
import { asError, errorMessage } from "@/shared/lib/errors";
import { useAuth } from "@/shared/providers/AuthProvider";
import {
  ACCESS_FAILED_TOAST_ID,
  CALENDAR_MESSAGES,
  checkCalendarAccess as checkAccess,
  fetchCalendarEvents,
  getCalendarAccessToken,
  openCalendarConsent,
  type CalendarEvent,
} from "@/shared/services/calendarService";

export const CALENDAR_CONTEXT_MISSING = "useCalendar must be used within a CalendarProvider";
export const CONSENT_RECHECK_MS = 3000;
export const DEFAULT_EVENT_DAYS = 4;

export const CALENDAR_PROVIDER_MESSAGES = {
  accessRequired: "Calendar access required",
  accessRequiredDescription: "You will be redirected to authorize Calendar access",
  noAccessToken: "Unable to get access token for calendar",
  fetchFailed: "Failed to fetch calendar events",
  loadFailed: "Failed to load calendar events",
  tryLater: "Please try again later",
} as const;

const TAG = "[CALENDAR]";

export interface CalendarContextValue {
  /** undefined while unknown or being checked. */
  hasCalendarScope: boolean | undefined;
  requestCalendarAccess: () => Promise<void>;
  checkCalendarAccess: () => Promise<boolean>;
  events: CalendarEvent[];
  /** An access check or an event fetch is running. */
  loading: boolean;
  error: Error | null;
  refreshEvents: (maxResults?: number, days?: number) => Promise<void>;
}

const CalendarContext = createContext<CalendarContextValue | null>(null);

/** The same time of day, `days` calendar days later in local time. */
export function addLocalDays(from: Date, days: number): Date {
  const result = new Date(from);
  result.setDate(result.getDate() + days);
  return result;
}

export interface CalendarProviderProps {
  children: ReactNode;
  autoFetch?: boolean;
  defaultMaxResults?: number;
}

export function CalendarProvider({ children, autoFetch = true, defaultMaxResults = 5 }: CalendarProviderProps) {
  const { user } = useAuth();
  const [hasCalendarScope, setHasCalendarScope] = useState<boolean | undefined>(undefined);
  const [events, setEvents] = useState<CalendarEvent[]>([]);
  const [checking, setChecking] = useState(false);
  const [fetching, setFetching] = useState(false);
  const [error, setError] = useState<Error | null>(null);
  const [awaitingConsent, setAwaitingConsent] = useState(false);

  // A new user (or none) starts over: its own access check, no pending consent.
  const [seenUser, setSeenUser] = useState<typeof user | undefined>(undefined);
  if (seenUser !== user) {
    setSeenUser(user);
    setAwaitingConsent(false);
    setHasCalendarScope(user ? undefined : false);
    setChecking(Boolean(user));
    if (!user) setEvents([]);
  }

  useEffect(() => {
    if (!user) return;
    let current = true;
    checkAccess(user)
      .catch(() => false)
      .then((verdict) => {
        if (current) setHasCalendarScope(verdict);
      })
      .finally(() => {
        if (current) setChecking(false);
      });
    return () => {
      current = false;
    };
  }, [user]);

  // While the consent is open in the browser, look again until the grant shows.
  useEffect(() => {
    if (!awaitingConsent || !user) return;
    const interval = setInterval(() => {
      checkAccess(user)
        .then((verdict) => {
          if (!verdict) {
            console.log(`${TAG} Calendar access not granted yet`);
            return;
          }
          setHasCalendarScope(true);
          setAwaitingConsent(false);
        })
        .catch((checkError: unknown) => console.error(`${TAG} Calendar access re-check failed:`, checkError));
    }, CONSENT_RECHECK_MS);
    return () => clearInterval(interval);
  }, [awaitingConsent, user]);

  const checkCalendarAccess = useCallback(async (): Promise<boolean> => {
    if (!user) return false;
    setHasCalendarScope(undefined);
    setChecking(true);
    try {
      const verdict = await checkAccess(user).catch(() => false);
      setHasCalendarScope(verdict);
      return verdict;
    } finally {
      setChecking(false);
    }
  }, [user]);

  const requestCalendarAccess = useCallback(async (): Promise<void> => {
    if (!user) throw new Error(CALENDAR_MESSAGES.notSignedIn);
    try {
      toast.info(CALENDAR_PROVIDER_MESSAGES.accessRequired, {
        description: CALENDAR_PROVIDER_MESSAGES.accessRequiredDescription,
      });
      await openCalendarConsent(user);
      setAwaitingConsent(true);
      await checkCalendarAccess();
    } catch (requestError) {
      toast.error(CALENDAR_MESSAGES.accessFailed, { id: ACCESS_FAILED_TOAST_ID });
      throw requestError;
    }
  }, [user, checkCalendarAccess]);

  const refreshEvents = useCallback(
    async (maxResults: number = defaultMaxResults, days: number = DEFAULT_EVENT_DAYS): Promise<void> => {
      if (!user || hasCalendarScope === false) return;
      setFetching(true);
      setError(null);
      try {
        const token = await getCalendarAccessToken(user);
        if (!token) throw new Error(CALENDAR_PROVIDER_MESSAGES.noAccessToken);
        const now = new Date();
        setEvents(await fetchCalendarEvents(token, maxResults, now, addLocalDays(now, days)));
      } catch (fetchError) {
        setError(asError(fetchError, CALENDAR_PROVIDER_MESSAGES.fetchFailed));
        toast.error(CALENDAR_PROVIDER_MESSAGES.loadFailed, {
          description: errorMessage(fetchError, CALENDAR_PROVIDER_MESSAGES.tryLater),
        });
      } finally {
        setFetching(false);
      }
    },
    [user, hasCalendarScope, defaultMaxResults],
  );

  // Access granted (or a new user with access): the events follow.
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect
    if (autoFetch && user && hasCalendarScope === true) void refreshEvents();
  }, [autoFetch, user, hasCalendarScope, refreshEvents]);

  const value = useMemo<CalendarContextValue>(
    () => ({
      hasCalendarScope,
      requestCalendarAccess,
      checkCalendarAccess,
      events,
      loading: checking || fetching,
      error,
      refreshEvents,
    }),
    [hasCalendarScope, requestCalendarAccess, checkCalendarAccess, events, checking, fetching, error, refreshEvents],
  );

  return <CalendarContext.Provider value={value}>{children}</CalendarContext.Provider>;
}

export function useCalendar(): CalendarContextValue {
  const context = useContext(CalendarContext);
  if (!context) throw new Error(CALENDAR_CONTEXT_MISSING);
  return context;
}
