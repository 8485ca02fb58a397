"use client";

import { useCallback, useEffect, useState } from "react";
import {
  getTimerState as fetchTimerState,
  listen,
  startTimer as hostStartTimer,
  stopTimer as hostStopTimer,
  updateRecordingTitle,
  type TimerState,
} from "@/shared/appshell/host";
import { formatElapsed } from "@/shared/lib/elapsed";

/** Sent by the host when its timer starts, stops or is renamed. */
export const BACKEND_TIMER_UPDATE_EVENT = "backend-timer-update";
export const TIMER_POLL_INTERVAL_MS = 1000;

/** Sent to every window by the recording page when its timer view changes. */
export const TIMER_UPDATE_EVENT = "timer-update";
export interface TimerUpdatePayload {
  title: string;
  formattedTime: string;
  isRecording: boolean;
}

export const TIMER_GET_FAILED = "Failed to get timer state:";
export const TIMER_START_FAILED = "Failed to start timer:";
export const TIMER_STOP_FAILED = "Failed to stop timer:";
export const TIMER_TITLE_FAILED = "Failed to update title:";

export const INITIAL_TIMER_STATE: TimerState = { is_recording: false, elapsed_seconds: 0, title: "" };

export interface UseTimerResult {
  timerIsRecording: boolean;
  elapsedSeconds: number;
  title: string;
  formattedTime: string;
  loading: boolean;
  startTimer: (title: string) => Promise<TimerState | null>;
  stopTimer: () => Promise<TimerState | null>;
  updateTitle: (title: string) => Promise<void>;
  getTimerState: () => Promise<TimerState | null>;
}

/** A view of the host's recording timer, polled every second while mounted. */
export function useTimer(): UseTimerResult {
  const [snapshot, setSnapshot] = useState<TimerState>(INITIAL_TIMER_STATE);
  const [loading, setLoading] = useState(true);

  const getTimerState = useCallback(async (): Promise<TimerState | null> => {
    try {
      const state = await fetchTimerState();
      setSnapshot(state);
      return state;
    } catch (error) {
      console.error(TIMER_GET_FAILED, error);
      return null;
    }
  }, []);

  const startTimer = useCallback(async (title: string): Promise<TimerState | null> => {
    try {
      const state = await hostStartTimer(title);
      setSnapshot(state);
      return state;
    } catch (error) {
      console.error(TIMER_START_FAILED, error);
      return null;
    }
  }, []);

  const stopTimer = useCallback(async (): Promise<TimerState | null> => {
    try {
      const state = await hostStopTimer();
      setSnapshot(state);
      return state;
    } catch (error) {
      console.error(TIMER_STOP_FAILED, error);
      return null;
    }
  }, []);

  const updateTitle = useCallback(
    async (title: string): Promise<void> => {
      try {
        await updateRecordingTitle(title);
      } catch (error) {
        console.error(TIMER_TITLE_FAILED, error);
        return;
      }
      await getTimerState();
    },
    [getTimerState],
  );

  useEffect(() => {
    let mounted = true;
    let unlisten: (() => void) | undefined;
    listen<TimerState>(BACKEND_TIMER_UPDATE_EVENT, (event) => setSnapshot(event.payload))
      .then((stop) => {
        if (mounted) unlisten = stop;
        else stop();
      })
      .catch((error: unknown) => console.error(`Failed to listen to ${BACKEND_TIMER_UPDATE_EVENT}:`, error));

    // `loading` starts true. The snapshot is set when the host answers, not during the effect.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    getTimerState().finally(() => {
      if (mounted) setLoading(false);
    });
    // The host announces only starts, stops and renames: the poll advances the counter.
    const interval = setInterval(() => void getTimerState(), TIMER_POLL_INTERVAL_MS);

    return () => {
      mounted = false;
      clearInterval(interval);
      unlisten?.();
    };
  }, [getTimerState]);

  return {
    timerIsRecording: snapshot.is_recording,
    elapsedSeconds: snapshot.elapsed_seconds,
    title: snapshot.title,
    formattedTime: formatElapsed(snapshot.elapsed_seconds),
    loading,
    startTimer,
    stopTimer,
    updateTitle,
    getTimerState,
  };
}
