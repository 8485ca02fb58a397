"use client";

import { useCallback, useEffect, useRef, useState } from "react";
import {
  listen,
  startRecording as hostStartRecording,
  startSystemRecording as hostStartSystemRecording,
  stopRecording as hostStopRecording,
  stopSystemRecording as hostStopSystemRecording,
} from "@/shared/appshell/host";
import { BEFORE_NAVIGATION_EVENT } from "@/shared/components/titlebar/useBackNavigation";
import type { UseTimerResult } from "@/shared/hooks/useTimer";
import { errorMessage } from "@/shared/lib/errors";
import type { AuthContextValue } from "@/shared/providers/AuthProvider";
import { useRecordingContext } from "@/shared/providers/RecordingProvider";
import { AnalyticsEvent, AnalyticsProperty, trackEvent } from "@/shared/services/analytics";
import { createRecordingTesmor, markTesmorRecorded } from "@/shared/services/tesmorStore";
import { processingHref } from "@/shared/config/routes";
import { browserLocation } from "@/shared/lib/location";
import { readUnprocessedRecording, removeKeptMeeting, storeRecordingData } from "@/shared/storage/handOver";
import { UPCOMING_MEETING_TITLE_KEY, type RecordingData } from "@/shared/storage/keys";
import { MIC_PREFIX, SYS_PREFIX, makeRecordingPath } from "../_lib/recordingPaths";
import {
  defaultMeetingTitle,
  MIC_FAILED_TEXT,
  NOT_KEPT_TEXT,
  START_FAILED_TEXT,
  STOP_FAILED_TEXT,
  SYSTEM_FAILED_TEXT,
  UNKNOWN_ERROR_TEXT,
} from "../_lib/recordingText";
import { liveRecord } from "./useLiveRecord";

type User = AuthContextValue["user"];

export const NO_USER_ERROR = "No user is signed in";

/** What Finish takes at the click. */
export interface MeetingSnapshot {
  micFilePath: string | null;
  sysFilePath: string | null;
  tesmorId: string | null;
  /** Whole seconds since the recordings started; 0 before they have. */
  durationSeconds: number;
}

export interface MeetingRecorder {
  /** The last start or stop failure, "" when none. */
  error: string;
  /** True from the moment both recordings have started until the meeting stops. */
  recording: boolean;
  /** True while an earlier meeting found at the start is handed to processing: this page records nothing. */
  handingOver: boolean;
  /** As `handingOver`, for a click that comes before the page has redrawn. */
  isHandingOver: () => boolean;
  /** Settles when the start has come to an end, started or failed. */
  whenStarted: () => Promise<void>;
  snapshot: (now: number) => MeetingSnapshot;
  /** Stops the recordings and marks the document; resolves when done, never rejects. Runs once. */
  stopMeeting: () => Promise<void>;
  /** True once the meeting has been stopped (by Finish or by leaving). */
  isStopped: () => boolean;
}

function takeUpcomingTitle(): string | null {
  try {
    return localStorage.getItem(UPCOMING_MEETING_TITLE_KEY) || null;
  } catch (error) {
    console.error("Failed to read the upcoming meeting title:", error);
    return null;
  }
}

function forgetUpcomingTitle(): void {
  try {
    localStorage.removeItem(UPCOMING_MEETING_TITLE_KEY);
  } catch (error) {
    console.error("Failed to remove the upcoming meeting title:", error);
  }
}

/**
 * One meeting per mount: the timer, the two WAV recordings and the tesmor
 * document start when the page opens and stop at most once.
 */
export function useMeetingRecorder(timer: UseTimerResult, user: User): MeetingRecorder {
  const { startRecording, stopRecording } = useRecordingContext();
  const [error, setError] = useState("");
  const [recording, setRecording] = useState(false);
  const [handingOver, setHandingOver] = useState(false);
  const handOver = useRef(false);

  const micPath = useRef<string | null>(null);
  const sysPath = useRef<string | null>(null);
  const startedAt = useRef<number | null>(null);
  const tesmorId = useRef<string | null>(null);
  // Whether the document's write went through; a stop waits for it before it marks the document.
  const created = useRef<Promise<boolean> | null>(null);
  const starting = useRef<Promise<void> | null>(null);
  const startedOnce = useRef(false);
  const mounted = useRef(true);
  const stopping = useRef<Promise<void> | null>(null);

  // Read by callbacks that outlive the render they were made in.
  const latest = useRef({ timer, user, startRecording, stopRecording });
  useEffect(() => {
    latest.current = { timer, user, startRecording, stopRecording };
  });

  const showError = (text: string) => {
    if (mounted.current) setError(text);
  };
  const showRecording = (value: boolean) => {
    if (mounted.current) setRecording(value);
  };

  const stopMeeting = useCallback((): Promise<void> => {
    if (stopping.current) return stopping.current;
    const run = async () => {
      try {
        latest.current.stopRecording();
        showRecording(false);
        showError("");
        await Promise.all([hostStopRecording(), hostStopSystemRecording()]);
        console.log("Recordings saved to:", micPath.current, sysPath.current);
        const stoppedAt = Date.now();
        micPath.current = null;
        sysPath.current = null;
        // Marked after the document is kept (both answer once kept, not once stored), so the
        // mark goes out after it; a document that could not be kept is not marked.
        const kept = (await created.current) ?? false;
        const id = kept ? tesmorId.current : null;
        const signedIn = latest.current.user;
        if (signedIn && id) {
          const seconds = startedAt.current === null ? 0 : Math.floor((stoppedAt - startedAt.current) / 1000);
          await markTesmorRecorded(id, seconds, signedIn).catch((failure: unknown) => {
            console.error("Failed to keep the meeting's length:", failure);
            showError(NOT_KEPT_TEXT);
          });
        }
      } catch (failure) {
        console.error("Failed to stop recording:", failure);
        showError(STOP_FAILED_TEXT);
        trackEvent(AnalyticsEvent.RECORDING_ERROR, {
          [AnalyticsProperty.ERROR_TYPE]: "stop_recording_failed",
          [AnalyticsProperty.TESMOR_ID]: tesmorId.current,
          [AnalyticsProperty.ERROR_MESSAGE]: errorMessage(failure, UNKNOWN_ERROR_TEXT),
        });
      }
    };
    stopping.current = run();
    return stopping.current;
  }, []);

  const startRecordings = useCallback(async (title: string) => {
    const stopped = () => stopping.current !== null;
    // The meeting whose record this start stored, which a failed start takes back.
    let kept: string | null = null;
    try {
      latest.current.startRecording();
      showError("");
      const mic = await makeRecordingPath(MIC_PREFIX);
      const sys = await makeRecordingPath(SYS_PREFIX);
      console.log("Starting recordings to:", mic, sys);
      // Stopped while the paths were made: starting now would leave recorders running.
      if (stopped()) return;
      const signedIn = latest.current.user;
      if (!signedIn) throw new Error(NO_USER_ERROR);
      // The id is the meeting's from the moment the reference is made. The document is kept on
      // this machine and reaches the store when it can: the recorders never wait for it.
      const write = createRecordingTesmor(signedIn, (id) => {
        tesmorId.current = id;
      });
      created.current = write.then(
        () => true,
        (failure: unknown) => {
          console.error("Failed to keep the meeting's document:", failure);
          showError(NOT_KEPT_TEXT);
          return false;
        },
      );
      // The record goes before the starts: the window can close (and the app end) before they
      // answer, and the next start must still find the tracks and the document.
      const record = liveRecord(
        { title, notes: "", formattedTime: "00:00", owner: signedIn.uid },
        { micFilePath: mic, sysFilePath: sys, tesmorId: tesmorId.current, durationSeconds: 0 },
        new Date(),
      );
      if (storeRecordingData(record, "starting")) kept = tesmorId.current;
      const [micStart, sysStart] = await Promise.allSettled([hostStartRecording(mic), hostStartSystemRecording(sys)]);
      if (micStart.status === "rejected" && sysStart.status === "rejected") throw micStart.reason;
      // A track that started is the meeting's, even when the other did not.
      micPath.current = micStart.status === "fulfilled" ? mic : null;
      sysPath.current = sysStart.status === "fulfilled" ? sys : null;
      startedAt.current = Date.now();
      // A stop sent before the starts reached the host may have found nothing to stop.
      if (stopped()) {
        await Promise.all([hostStopRecording(), hostStopSystemRecording()]);
        return;
      }
      showRecording(true);
      const failed = micStart.status === "rejected" ? micStart : sysStart.status === "rejected" ? sysStart : null;
      if (failed) {
        console.error("Failed to start recording:", failed.reason);
        showError(micStart.status === "rejected" ? MIC_FAILED_TEXT : SYSTEM_FAILED_TEXT);
        trackEvent(AnalyticsEvent.RECORDING_ERROR, {
          [AnalyticsProperty.ERROR_TYPE]: "start_recording_failed",
          [AnalyticsProperty.ERROR_MESSAGE]: errorMessage(failed.reason, UNKNOWN_ERROR_TEXT),
        });
      }
    } catch (failure) {
      console.error("Failed to start recording:", failure);
      showError(START_FAILED_TEXT);
      trackEvent(AnalyticsEvent.RECORDING_ERROR, {
        [AnalyticsProperty.ERROR_TYPE]: "start_recording_failed",
        [AnalyticsProperty.ERROR_MESSAGE]: errorMessage(failure, UNKNOWN_ERROR_TEXT),
      });
      micPath.current = null;
      sysPath.current = null;
      tesmorId.current = null;
      // Nothing was recorded: the record kept for the starts would point at no track.
      if (kept) removeKeptMeeting(kept);
      latest.current.stopRecording();
      // Nothing is recorded: a running time would say otherwise.
      void latest.current.timer.stopTimer();
    }
  }, []);

  // A meeting not yet processed goes first: a second meeting would take the place of its record.
  const processEarlier = useCallback(async (earlier: RecordingData) => {
    console.log("An earlier meeting waits for processing, processing it first:", earlier.tesmorId, earlier.title);
    // Finish or Collapse now would act on a meeting this page never started.
    handOver.current = true;
    setHandingOver(true);
    // Its recorders may still run (the page was reloaded during it, say).
    await Promise.all([hostStopRecording(), hostStopSystemRecording()]).catch((failure: unknown) =>
      console.error("Failed to stop the earlier meeting's recordings:", failure),
    );
    await latest.current.timer.stopTimer();
    browserLocation.replace(processingHref(earlier.tesmorId));
  }, []);

  // Start once per mount; the timer view's flag changing never starts a second meeting.
  const timerIsRecording = timer.timerIsRecording;
  useEffect(() => {
    if (timerIsRecording || startedOnce.current) {
      console.log("Recording already in progress or already started once, not starting a new one");
      return;
    }
    startedOnce.current = true;
    const earlier = readUnprocessedRecording(latest.current.user?.uid ?? null);
    if (earlier) {
      // The hand-over turns Finish and Collapse off at once.
      void processEarlier(earlier);
      return;
    }
    console.log("Starting brand new recording");

    const stored = takeUpcomingTitle();
    const title = stored ?? defaultMeetingTitle(new Date());
    void latest.current.timer.startTimer(title);
    if (stored !== null) forgetUpcomingTitle();
    console.log("Starting timer with title: " + (stored ?? latest.current.timer.title));
    starting.current = startRecordings(title);
  }, [timerIsRecording, startRecordings, processEarlier]);

  // Leaving while recording: the title bar's back action, or the page going away.
  useEffect(() => {
    let active = true;
    let unlisten: (() => void) | undefined;
    listen(BEFORE_NAVIGATION_EVENT, () => {
      console.log("Navigation event detected, stopping recording");
      if (!latest.current.timer.timerIsRecording || stopping.current) return;
      stopMeeting().catch((failure: unknown) => console.error("Error stopping recording on navigation:", failure));
      void latest.current.timer.stopTimer();
    })
      .then((stop) => {
        if (active) unlisten = stop;
        else stop();
      })
      .catch((failure: unknown) => console.error(`Failed to listen to ${BEFORE_NAVIGATION_EVENT}:`, failure));
    return () => {
      active = false;
      unlisten?.();
    };
  }, [stopMeeting]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (!latest.current.timer.timerIsRecording || stopping.current) return;
      console.log("Component unmounting, stopping recording");
      stopMeeting().catch((failure: unknown) => console.error("Error stopping recording on unmount:", failure));
      void latest.current.timer.stopTimer();
    };
  }, [stopMeeting]);

  const snapshot = useCallback(
    (now: number): MeetingSnapshot => ({
      micFilePath: micPath.current,
      sysFilePath: sysPath.current,
      tesmorId: tesmorId.current,
      durationSeconds: startedAt.current === null ? 0 : Math.max(0, Math.floor((now - startedAt.current) / 1000)),
    }),
    [],
  );
  const isStopped = useCallback(() => stopping.current !== null, []);
  const whenStarted = useCallback(() => starting.current ?? Promise.resolve(), []);
  const isHandingOver = useCallback(() => handOver.current, []);

  return { error, recording, handingOver, isHandingOver, whenStarted, snapshot, stopMeeting, isStopped };
}
