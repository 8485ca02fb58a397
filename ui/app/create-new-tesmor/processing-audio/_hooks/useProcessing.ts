"use client";

import { useRouter } from "next/navigation";
import { useCallback, useEffect, useRef, useState } from "react";
import { listen } from "@/shared/appshell/host";
import { useBackButton } from "@/shared/components/titlebar/BackButtonContext";
import { BEFORE_NAVIGATION_EVENT } from "@/shared/components/titlebar/useBackNavigation";
import { ENTRY_ROUTE } from "@/shared/config/routes";
import { browserLocation } from "@/shared/lib/location";
import { useAuth } from "@/shared/providers/AuthProvider";
import { useRecordingContext } from "@/shared/providers/RecordingProvider";
import { updateKeptMeeting } from "@/shared/storage/handOver";
import type { RecordingData } from "@/shared/storage/keys";
import { leaveOnBack, leaveProcessing, type LeaveReason } from "../_lib/leaving";
import { ProcessingStep, TEXTS } from "@/shared/processing/processing";
import type { ProcessingRun, SignedInUser } from "@/shared/processing/processingRun";
import {
  runMeeting,
  withFailure,
  withStartSent,
  withTask,
  withoutFailure,
  type Branch,
} from "@/shared/processing/meetingRun";
import { pickUpStoredRecord, requestedMeeting, type PickUp } from "../_lib/storedRecord";

export interface Processing {
  record: RecordingData | null;
  step: number;
  error: string | null;
  /** What a step waits for (the network), shown while it waits; null otherwise. */
  waiting: string | null;
  complete: boolean;
  /** Whether Retry can do anything for the error shown. */
  canRetry: boolean;
  retry: () => void;
  /** Cancel (with its analytics event) or exit: deletes the tesmor's documents and leaves. */
  leave: (reason: LeaveReason) => Promise<void>;
}

/**
 * Runs a stored recording or upload through merge, upload and the server task.
 * `random` decides when the list moves on while the server works.
 */
export function useProcessing(random: () => number = Math.random): Processing {
  const { user } = useAuth();
  const { startProcessing, stopProcessing } = useRecordingContext();
  const { setShowBackButton, setShowBackButtonWithAlertDialog } = useBackButton();
  const router = useRouter();

  const [record, setRecord] = useState<RecordingData | null>(null);
  const [step, setStepValue] = useState<number>(ProcessingStep.PROCESSING_AUDIO);
  const [error, setError] = useState<string | null>(null);
  const [waiting, setWaiting] = useState<string | null>(null);
  const [complete, setComplete] = useState(false);
  // Reading storage failed in a way that reading again may mend.
  const [pickUpRetryable, setPickUpRetryable] = useState(false);
  // The error shown is one nothing can mend (no audio): no Retry.
  const [finalError, setFinalError] = useState(false);

  // What the async runs read; state is for drawing.
  const userRef = useRef<SignedInUser>(user);
  const recordRef = useRef<RecordingData | null>(null);
  const branchRef = useRef<Branch | null>(null);
  const stepRef = useRef<number>(ProcessingStep.PROCESSING_AUDIO);
  const errorRef = useRef<string | null>(null);
  const completeRef = useRef(false);
  const taskRef = useRef<string | null>(null);
  // Answers of a run that was replaced (Retry, leaving, unmount) are ignored.
  const runRef = useRef(0);
  const runAbort = useRef<AbortController | null>(null);
  const mountedRef = useRef(false);
  const pollStops = useRef<Array<() => void>>([]);
  const timers = useRef<Array<ReturnType<typeof setTimeout>>>([]);
  const randomRef = useRef(random);

  useEffect(() => {
    userRef.current = user;
    randomRef.current = random;
  }, [user, random]);

  const setStep = useCallback((value: number) => {
    stepRef.current = value;
    setStepValue(value);
  }, []);

  const showError = useCallback((text: string | null) => {
    // Once complete, nothing can fail any more.
    if (completeRef.current && text !== null) return;
    errorRef.current = text;
    setError(text);
  }, []);

  const holdRecord = useCallback((data: RecordingData) => {
    recordRef.current = data;
    setRecord(data);
  }, []);

  const stopPolls = () => {
    for (const stop of pollStops.current.splice(0)) stop();
  };

  const endRun = () => {
    stopPolls();
    runRef.current += 1;
    runAbort.current?.abort();
    runAbort.current = null;
    setWaiting(null);
  };

  const newRun = (): ProcessingRun => {
    endRun();
    const id = runRef.current;
    const abort = new AbortController();
    runAbort.current = abort;
    const alive = () => mountedRef.current && runRef.current === id;
    return {
      alive,
      signal: abort.signal,
      wait: (text) => alive() && setWaiting(text),
      user: () => userRef.current,
      step: () => stepRef.current,
      setStep: (value) => alive() && setStep(value),
      showError: (text, final = false) => {
        if (!alive()) return;
        showError(text);
        setFinalError(text !== null && final);
        // Kept with the meeting, so no run in the background tries it again by itself.
        const data = recordRef.current;
        if (text && data?.tesmorId) updateKeptMeeting(withFailure(data, text, final), "failed");
      },
      holdRecord: (data) => alive() && holdRecord(data),
      complete: () => {
        if (!alive()) return;
        completeRef.current = true;
        setComplete(true);
      },
      later: (action, ms) => {
        timers.current.push(setTimeout(() => alive() && action(), ms));
      },
      keepPoll: (stop) => pollStops.current.push(stop),
      task: () => taskRef.current,
      setTask: (taskId) => {
        if (!alive()) return false;
        taskRef.current = taskId;
        const data = recordRef.current;
        if (!data || !branchRef.current) return false;
        // Held and stored alike, so a Retry after the task ended does not bring its id back.
        const next = withTask(data, taskId);
        holdRecord(next);
        return updateKeptMeeting(next, "task");
      },
      markStartSent: () => {
        const data = recordRef.current;
        if (!alive() || !data) return false;
        const next = withStartSent(data);
        holdRecord(next);
        return updateKeptMeeting(next, "start sent");
      },
      random: () => randomRef.current(),
    };
  };

  /** Starts the branch of what was picked up, or shows why there is none. */
  const begin = (run: ProcessingRun, picked: PickUp) => {
    setPickUpRetryable(picked.kind === "unavailable");
    if (picked.kind === "recording" || picked.kind === "upload") {
      branchRef.current = picked.kind;
      taskRef.current = picked.record.taskId ?? null;
      // Opened again: whatever stopped it before is tried anew (a meeting without audio finds
      // itself so again at once).
      const record = withoutFailure(picked.record);
      if (picked.record.failure) updateKeptMeeting(record, "reopened");
      holdRecord(record);
      void runMeeting(run, picked.kind, record);
    } else {
      showError(picked.kind === "none" ? TEXTS.noData : TEXTS.retrieveFailed);
    }
  };

  // Mount: pick up the stored record once.
  useEffect(() => {
    mountedRef.current = true;
    const picked = pickUpStoredRecord(userRef.current?.uid ?? null, requestedMeeting(browserLocation.search()));
    if (picked.kind === "none") browserLocation.replace(ENTRY_ROUTE);

    setShowBackButton(true);
    setShowBackButtonWithAlertDialog(false);

    let unlisten: (() => void) | undefined;
    let unmounted = false;
    listen(BEFORE_NAVIGATION_EVENT, () => {
      // The meeting stays kept; nothing of this run may go on after the page is left.
      newRun();
      leaveOnBack(stopProcessing, router.push);
    }).then(
      (stop) => {
        if (unmounted) stop();
        else unlisten = stop;
      },
      (failure: unknown) => console.error("Failed to follow navigation events:", failure),
    );

    startProcessing();
    const pending = timers.current;
    // Storage exists only in the window, not in the pre-rendered page: read it after mounting.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    begin(newRun(), picked);

    return () => {
      unmounted = true;
      mountedRef.current = false;
      endRun();
      for (const timer of pending.splice(0)) clearTimeout(timer);
      unlisten?.();
      setShowBackButton(false);
      setShowBackButtonWithAlertDialog(false);
      stopProcessing();
    };
    // Once per mount: the runs read everything else through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (error !== null || complete) stopProcessing();
  }, [error, complete, stopProcessing]);

  const retry = () => {
    const data = recordRef.current;
    if (!data && !pickUpRetryable) return;
    showError(null);
    console.log("Retrying processing...");
    const run = newRun();
    if (!data) {
      begin(run, pickUpStoredRecord(userRef.current?.uid ?? null, requestedMeeting(browserLocation.search())));
      return;
    }
    // The user's own Retry starts anew a start whose answer was lost: its mark goes.
    const next = withTask(data, taskRef.current);
    if (data.startSent) {
      holdRecord(next);
      updateKeptMeeting(next, "retried");
    }
    void runMeeting(run, branchRef.current ?? "recording", next);
  };

  const leave = async (reason: LeaveReason) => {
    // Nothing of the current run may navigate elsewhere while the documents go.
    newRun();
    await leaveProcessing(reason, {
      record: recordRef.current,
      step: stepRef.current,
      hasError: errorRef.current !== null,
      user: userRef.current,
      stopProcessing,
    });
  };

  const canRetry = (record !== null || pickUpRetryable) && !finalError;
  return { record, step, error, waiting, complete, canRetry, retry, leave };
}
