"use client";

import { useRouter } from "next/navigation";
import { useCallback, useEffect, useRef, useState } from "react";
import { listen, mergeAudioFiles } from "@/shared/appshell/host";
import { useBackButton } from "@/shared/components/titlebar/BackButtonContext";
import { BEFORE_NAVIGATION_EVENT } from "@/shared/components/titlebar/GenericTitleBar";
import { browserLocation } from "@/shared/lib/location";
import { useAuth } from "@/shared/providers/AuthProvider";
import { useRecordingContext } from "@/shared/providers/RecordingProvider";
import { AnalyticsEvent, AnalyticsProperty, trackEvent } from "@/shared/services/analytics";
import { checkFfmpegAvailable, saveAudio } from "@/shared/services/audioUploader";
import { pollTaskStatus, startTesmorsTask, type TaskStatusResponse } from "@/shared/services/ServerApi";
import {
  TesmorErrorType,
  deleteTesmorDocuments,
  markTesmorFailed,
  saveTesmorName,
  saveUserNotes,
} from "@/shared/services/tesmorStore";
import {
  NOTES_LANGUAGE_KEY,
  RECORDING_DATA_KEY,
  TRANSCRIPT_LANGUAGE_KEY,
  UPLOAD_DATA_KEY,
  type RecordingData,
  type UploadData,
} from "@/shared/storage/keys";
import {
  DETAIL_ROUTE,
  ProcessingStep,
  STEP_ADVANCE_THRESHOLD,
  TEXTS,
  mergeErrorText,
  nameForTitle,
  recordFromUpload,
  stepName,
} from "../_lib/processing";

type SignedInUser = ReturnType<typeof useAuth>["user"];

const HOME_ROUTE = "/tabs/home";
const STEP_PAUSE_MS = 1000;

export type Branch = "recording" | "upload";

export interface Processing {
  record: RecordingData | null;
  step: number;
  error: string | null;
  complete: boolean;
  retry: () => void;
  /** Cancel (with its analytics event) or exit: deletes the tesmor's documents and leaves. */
  leave: (reason: "cancel" | "exit") => Promise<void>;
}

function removeStoredRecords(): void {
  localStorage.removeItem(RECORDING_DATA_KEY);
  localStorage.removeItem(UPLOAD_DATA_KEY);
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
  const [complete, setComplete] = useState(false);

  // What the async runs read; state is for drawing.
  const userRef = useRef<SignedInUser>(user);
  const recordRef = useRef<RecordingData | null>(null);
  const branchRef = useRef<Branch | null>(null);
  const stepRef = useRef<number>(ProcessingStep.PROCESSING_AUDIO);
  const errorRef = useRef<string | null>(null);
  // Answers of a run that was replaced (Retry, leaving, unmount) are ignored.
  const runRef = useRef(0);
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
    errorRef.current = text;
    setError(text);
  }, []);

  const holdRecord = useCallback((data: RecordingData) => {
    recordRef.current = data;
    setRecord(data);
  }, []);

  const alive = (run: number) => mountedRef.current && runRef.current === run;

  const stopPolls = () => {
    for (const stop of pollStops.current.splice(0)) stop();
  };

  const newRun = () => {
    stopPolls();
    runRef.current += 1;
    return runRef.current;
  };

  const later = (action: () => void, ms: number) => {
    timers.current.push(setTimeout(action, ms));
  };

  const onStatus = (run: number, tesmorId: string, status: TaskStatusResponse, finished: { done: boolean }) => {
    if (!alive(run) || finished.done) return;
    console.log("Task status update:", status);
    const current = stepRef.current;
    if (current >= ProcessingStep.TRANSCRIBING && current <= ProcessingStep.TAKING_NOTES) {
      if (randomRef.current() > STEP_ADVANCE_THRESHOLD) setStep(current + 1);
    }
    if (status?.taskStatus === "COMPLETED") {
      finished.done = true;
      setStep(ProcessingStep.FINISHING_TOUCHES);
      removeStoredRecords();
      setComplete(true);
      later(() => browserLocation.replace(`${DETAIL_ROUTE}${tesmorId}`), STEP_PAUSE_MS);
    } else if (status?.taskStatus === "FAILED") {
      finished.done = true;
      showError(status.error?.message || TEXTS.processingFailed);
    }
  };

  const serverStage = async (data: RecordingData, run: number) => {
    try {
      const current = userRef.current;
      if (!current) throw new Error(TEXTS.noUser);
      console.log("starting server processing with data:", data.title);
      const tesmorId = data.tesmorId;
      if (!tesmorId) throw new Error(TEXTS.noTesmor);

      await saveUserNotes(tesmorId, data.notes ?? "", current);
      await saveTesmorName(tesmorId, nameForTitle(data.title, new Date()), current);

      console.log("Uploading audio to Firebase Storage...");
      if (!data.mergedAudioPath) throw new Error(TEXTS.noMergedAudio);
      await saveAudio(current.uid, data.mergedAudioPath, tesmorId);
      // Not the URL: it carries its access token.
      console.log("Audio uploaded successfully:", tesmorId);
      if (!alive(run)) return;

      const transcriptLanguageCode = localStorage.getItem(TRANSCRIPT_LANGUAGE_KEY) ?? "en";
      const outputLanguageCode = localStorage.getItem(NOTES_LANGUAGE_KEY) ?? "en";
      const response = await startTesmorsTask(
        { currentUser: current },
        { userId: current.uid, tesmorDocumentId: tesmorId, transcriptLanguageCode, outputLanguageCode },
      );
      console.log("Server processing started:", response);
      const taskId = response?.handle?.id;
      if (!taskId) throw new Error(TEXTS.noTaskId);
      if (!alive(run)) return;

      const finished = { done: false };
      const stop = await pollTaskStatus(
        taskId,
        (status) => onStatus(run, tesmorId, status, finished),
        (pollError) => {
          if (!alive(run) || finished.done) return;
          console.error("Error polling for task status:", pollError);
          showError(TEXTS.statusFailedPrefix + pollError.message);
        },
      );
      if (alive(run)) pollStops.current.push(stop);
      else stop();
    } catch (failure) {
      if (!alive(run)) return;
      console.error("Error in server processing:", failure);
      showError(failure instanceof Error ? failure.message : TEXTS.serverFailed);
    }
  };

  const recordingBranch = async (data: RecordingData, run: number) => {
    console.log("Starting to process recording: ", data.title, data.micFilePath, data.sysFilePath, data.notes);
    showError(null);
    setStep(ProcessingStep.PROCESSING_AUDIO);

    const current = userRef.current;
    const markFailed = async (type: TesmorErrorType, message: string) => {
      if (!current || !data.tesmorId) return;
      // Logged by the store; the error box already tells the user.
      await markTesmorFailed(data.tesmorId, type, message, current).catch(() => {});
    };

    const ffmpeg = await checkFfmpegAvailable();
    if (!alive(run)) return;
    if (!ffmpeg) {
      console.error("Error checking FFmpeg availability:", TEXTS.ffmpegNotFound);
      showError(TEXTS.ffmpegNotFound);
      trackEvent(AnalyticsEvent.PROCESSING_ERROR, {
        [AnalyticsProperty.ERROR_TYPE]: "ffmpeg_unavailable",
        [AnalyticsProperty.ERROR_MESSAGE]: TEXTS.ffmpegNotFound,
        [AnalyticsProperty.TESMOR_ID]: data.tesmorId,
      });
      await markFailed(TesmorErrorType.TRANSCODING_FAILED, TEXTS.ffmpegNotFound);
      return;
    }

    if (!data.micFilePath || !data.sysFilePath) {
      console.error("Missing audio file paths");
      showError(TEXTS.missingPaths);
      await markFailed(TesmorErrorType.SYSTEM_ERROR, TEXTS.missingPathsStored);
      return;
    }

    console.log("Starting audio merge process...");
    console.log("Merging audio files...");
    let merged: string;
    try {
      const paths = { micFilePath: data.micFilePath, sysFilePath: data.sysFilePath };
      console.log("Invoking merge_audio_files with:", paths);
      merged = await mergeAudioFiles(paths.micFilePath, paths.sysFilePath);
      console.log("Merge successful, received path:", merged);
    } catch (failure) {
      if (!alive(run)) return;
      console.error("Failed to merge audio files:", failure);
      const text = mergeErrorText(failure);
      showError(text);
      await markFailed(TesmorErrorType.TRANSCODING_FAILED, text);
      return;
    }
    if (!alive(run)) return;

    console.log("Merged audio path:", merged);
    const next: RecordingData = { ...data, mergedAudioPath: merged };
    localStorage.setItem(RECORDING_DATA_KEY, JSON.stringify(next));
    holdRecord(next);
    later(() => {
      if (!alive(run)) return;
      setStep(ProcessingStep.TRANSCRIBING);
      void serverStage(next, run);
    }, STEP_PAUSE_MS);
  };

  // Mount: pick up the stored record once.
  useEffect(() => {
    mountedRef.current = true;
    const storedRecording = localStorage.getItem(RECORDING_DATA_KEY);
    const storedUpload = localStorage.getItem(UPLOAD_DATA_KEY);
    if (!storedRecording && !storedUpload) browserLocation.replace("/");

    setShowBackButton(true);
    setShowBackButtonWithAlertDialog(false);

    let unlisten: (() => void) | undefined;
    let unmounted = false;
    listen(BEFORE_NAVIGATION_EVENT, () => {
      removeStoredRecords();
      browserLocation.replace("/");
      router.push(HOME_ROUTE);
    }).then(
      (stop) => {
        if (unmounted) stop();
        else unlisten = stop;
      },
      (failure: unknown) => console.error("Failed to follow navigation events:", failure),
    );

    startProcessing();
    const run = newRun();
    const pending = timers.current;
    try {
      if (storedRecording) {
        const data = JSON.parse(storedRecording) as RecordingData;
        console.log("Retrieved recording data:", data);
        branchRef.current = "recording";
        // Storage exists only in the window, not in the pre-rendered page: read it after mounting.
        // eslint-disable-next-line react-hooks/set-state-in-effect
        holdRecord(data);
        void recordingBranch(data, run);
      } else if (storedUpload) {
        const upload = JSON.parse(storedUpload) as UploadData;
        console.log("Retrieved upload data:", upload);
        const data = recordFromUpload(upload);
        branchRef.current = "upload";
        holdRecord(data);
        setStep(ProcessingStep.TRANSCRIBING);
        void serverStage(data, run);
      } else {
        console.log("No recording or upload data found in localStorage");
        showError(TEXTS.noData);
      }
    } catch (failure) {
      console.error("Error retrieving data:", failure);
      showError(TEXTS.retrieveFailed);
      stopProcessing();
    }

    return () => {
      unmounted = true;
      mountedRef.current = false;
      runRef.current += 1;
      stopPolls();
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
    if (!data) return;
    showError(null);
    console.log("Retrying processing...");
    const run = newRun();
    if (branchRef.current === "recording") {
      void recordingBranch(data, run);
    } else {
      setStep(ProcessingStep.TRANSCRIBING);
      void serverStage(data, run);
    }
  };

  const leave = async (reason: "cancel" | "exit") => {
    // Nothing of the current run may navigate elsewhere while the documents go.
    newRun();
    const data = recordRef.current;
    if (reason === "cancel" && data) {
      trackEvent(AnalyticsEvent.PROCESSING_CANCELLED, {
        [AnalyticsProperty.TESMOR_ID]: data.tesmorId,
        [AnalyticsProperty.TESMOR_TITLE]: data.title,
        current_step: stepName(stepRef.current),
        has_error: errorRef.current !== null,
      });
    }
    const current = userRef.current;
    if (current && data?.tesmorId) {
      try {
        await deleteTesmorDocuments(data.tesmorId, current);
        console.log("Successfully deleted Firestore data for tesmor:", data.tesmorId);
      } catch (failure) {
        console.error("Error deleting Firestore data:", failure);
      }
    }
    removeStoredRecords();
    browserLocation.replace("/");
  };

  return { record, step, error, complete, retry, leave };
}
