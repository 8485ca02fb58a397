"use client";

import { useEffect } from "react";
import { listen, openMainFromMini } from "@/shared/appshell/host";
import { DRAG_REGION } from "@/shared/components/frame/frameClasses";
import { AudioWaveformIcon } from "@/shared/components/icons/icons";
import { TIMER_POLL_INTERVAL_MS, TIMER_UPDATE_EVENT, useTimer } from "@/shared/hooks/useTimer";
import { ELAPSED_SUFFIX, OPEN_LABEL, WAVEFORM_LABEL } from "./_lib/miniWindowText";

const RECORDING_COLOUR = "#10B981";
const STOPPED_COLOUR = "#9CA3AF";

/** The always-on-top mini window: the meeting's title, its running time and a way back. */
export default function MiniWindowPage() {
  const { title, formattedTime, timerIsRecording, getTimerState } = useTimer();

  // The timer view polls on its own; this window also re-reads at once whenever the recording page relays.
  useEffect(() => {
    let mounted = true;
    let unlisten: (() => void) | undefined;
    void getTimerState();
    const interval = setInterval(() => void getTimerState(), TIMER_POLL_INTERVAL_MS);
    listen(TIMER_UPDATE_EVENT, () => {
      if (mounted) void getTimerState();
    })
      .then((stop) => {
        if (mounted) unlisten = stop;
        else stop();
      })
      .catch((error: unknown) => console.error(`Failed to listen to ${TIMER_UPDATE_EVENT}:`, error));
    return () => {
      mounted = false;
      clearInterval(interval);
      unlisten?.();
    };
  }, [getTimerState]);

  return (
    <div
      {...DRAG_REGION}
      className="flex h-screen w-screen cursor-default items-center justify-between overflow-hidden rounded-[16px] bg-white px-3"
    >
      <div {...DRAG_REGION} className="flex min-w-0 cursor-default items-center gap-3">
        <div {...DRAG_REGION} className="flex shrink-0 cursor-default items-center">
          <AudioWaveformIcon
            {...DRAG_REGION}
            width={32}
            height={32}
            strokeWidth={2}
            stroke={timerIsRecording ? RECORDING_COLOUR : STOPPED_COLOUR}
            role="img"
            aria-hidden={false}
            aria-label={WAVEFORM_LABEL}
            className="cursor-default"
          />
        </div>
        <div className="min-w-0">
          <p {...DRAG_REGION} className="cursor-default truncate text-sm font-medium text-gray-800">
            {title}
          </p>
          <p {...DRAG_REGION} className="cursor-default text-xs text-gray-500">
            {formattedTime}
            {ELAPSED_SUFFIX}
          </p>
        </div>
      </div>
      <button
        type="button"
        onClick={() =>
          openMainFromMini().catch((error: unknown) => console.error("Failed to open the main window:", error))
        }
        className="flex shrink-0 items-center gap-2 rounded-full border border-gray-200 bg-white px-3 py-1.5 text-xs whitespace-nowrap text-gray-800 hover:bg-gray-50"
      >
        <span
          role="img"
          aria-label={OPEN_LABEL}
          title={OPEN_LABEL}
          className="size-3 shrink-0 rounded-full bg-[#3B82F6]"
        />
        {OPEN_LABEL}
      </button>
    </div>
  );
}
