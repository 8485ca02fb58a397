"use client";

import { useEffect, useRef, useState } from "react";
import { createMiniWindow, emit } from "@/shared/appshell/host";
import { CalendarIcon } from "@/shared/components/icons/icons";
import { useBackButton } from "@/shared/components/titlebar/BackButtonContext";
import { processingHref } from "@/shared/config/routes";
import { TIMER_UPDATE_EVENT, useTimer, type TimerUpdatePayload } from "@/shared/hooks/useTimer";
import { browserLocation } from "@/shared/lib/location";
import { useAuth } from "@/shared/providers/AuthProvider";
import { AnalyticsEvent, AnalyticsProperty, trackEvent } from "@/shared/services/analytics";
import { storeRecordingData } from "@/shared/storage/handOver";
import type { RecordingData } from "@/shared/storage/keys";
import { RecordingBar } from "./_components/RecordingBar";
import { RecordingNotes } from "./_components/RecordingNotes";
import { TitleInput } from "./_components/TitleInput";
import { useLiveRecord } from "./_hooks/useLiveRecord";
import { useMeetingRecorder } from "./_hooks/useMeetingRecorder";
import { useTitleDraft } from "./_hooks/useTitleDraft";
import { CALENDAR_LABEL, recordingDateLine } from "./_lib/recordingText";

export default function RecordingPage() {
  const timer = useTimer();
  const { formattedTime, timerIsRecording, stopTimer, updateTitle } = timer;
  const { user } = useAuth();
  const recorder = useMeetingRecorder(timer, user);
  // What the input shows: the host's title can lag it while renames are on their way.
  const { title, change: changeTitle } = useTitleDraft(timer.title, updateTitle);
  const [notes, setNotes] = useState("");
  const [finishing, setFinishing] = useState(false);
  // Read by a Collapse clicked before the page has redrawn with its button disabled.
  const finishPressed = useRef(false);
  const { setShowBackButtonWithAlertDialog } = useBackButton();

  // Not once the host timer has stopped: its last tick would store again a record that was
  // already handed on or removed.
  useLiveRecord(
    recorder.recording && !finishing && timerIsRecording,
    { title, notes, formattedTime, owner: user?.uid },
    recorder.snapshot,
  );

  useEffect(() => {
    setShowBackButtonWithAlertDialog(true);
  }, [setShowBackButtonWithAlertDialog]);

  // Every window (the mini window above all) follows the running meeting.
  const hostTitle = timer.title;
  useEffect(() => {
    const payload: TimerUpdatePayload = { title: hostTitle, formattedTime, isRecording: timerIsRecording };
    emit(TIMER_UPDATE_EVENT, payload).catch((error: unknown) =>
      console.error("Failed to emit timer update event:", error),
    );
  }, [hostTitle, formattedTime, timerIsRecording]);

  const finish = async () => {
    if (finishPressed.current || recorder.isHandingOver()) return;
    console.log("Finishing recording with title: " + title);
    const now = Date.now();
    finishPressed.current = true;
    setFinishing(true);
    // A meeting still starting is finished once its recordings have started (or failed to).
    await recorder.whenStarted();
    const meeting = recorder.snapshot(now);
    const data: RecordingData = {
      title,
      notes,
      micFilePath: meeting.micFilePath,
      sysFilePath: meeting.sysFilePath,
      recordingDate: recordingDateLine(new Date(now)),
      recordingDuration: formattedTime,
      tesmorId: meeting.tesmorId,
    };
    if (user) data.owner = user.uid;

    const timerStopped = stopTimer();
    const stopped = recorder.stopMeeting();
    trackEvent(AnalyticsEvent.RECORDING_ENDED, {
      [AnalyticsProperty.TESMOR_ID]: meeting.tesmorId,
      [AnalyticsProperty.TESMOR_TITLE]: title,
      [AnalyticsProperty.TESMOR_DURATION]: meeting.durationSeconds,
      has_notes: notes !== "",
    });
    // Still being recorded until both stops have answered: the tracks are being closed, and a
    // merge of them now (the background runner looks on this page too) would lose the end.
    storeRecordingData({ ...data, inProgress: true }, "finishing");

    // The WAV files must be closed before the processing page merges them.
    await Promise.all([stopped, timerStopped]);
    if (storeRecordingData(data, "finished")) console.log("Recording data saved to localStorage:", data);
    browserLocation.replace(processingHref(meeting.tesmorId));
  };

  // A mini window opened once Finish is pressed would outlive the meeting it shows.
  const collapse = () => {
    if (finishPressed.current || recorder.isHandingOver()) return;
    trackEvent(AnalyticsEvent.RECORDING_MINIMIZED, {
      [AnalyticsProperty.TESMOR_ID]: recorder.snapshot(Date.now()).tesmorId,
      [AnalyticsProperty.TESMOR_TITLE]: title,
      recording_duration: formattedTime,
    });
    createMiniWindow().catch((error: unknown) => console.error("Failed to open the mini window:", error));
  };

  return (
    <>
      <div className="mx-auto flex h-full w-full max-w-[576px] flex-col gap-3 p-6 pb-24">
        <TitleInput title={title} onChange={changeTitle} />
        <div className="flex items-center gap-2 text-sm text-gray-500">
          <CalendarIcon className="size-4" role="img" aria-hidden={false} aria-label={CALENDAR_LABEL} />
          <span>{recordingDateLine(new Date())}</span>
        </div>
        {recorder.error && (
          <p role="alert" className="text-sm text-red-600">
            {recorder.error}
          </p>
        )}
        <RecordingNotes onChange={setNotes} />
      </div>
      <RecordingBar
        formattedTime={formattedTime}
        disabled={finishing || recorder.handingOver}
        onCollapse={collapse}
        onFinish={() => void finish()}
      />
    </>
  );
}
