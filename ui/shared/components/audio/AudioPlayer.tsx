"use client";

import type { KeyboardEvent, MouseEvent } from "react";
import { LoaderIcon, PauseCircleIcon, PlayCircleIcon } from "@/shared/components/icons/icons";
import { cn } from "@/shared/lib/utils";
import { useAudioPlayer } from "./useAudioPlayer";

export const AUDIO_PLAYER_LABELS = {
  play: "Play",
  pause: "Pause",
  loading: "Loading audio",
  track: "Playback position",
} as const;

export interface AudioPlayerProps {
  audioUrl: string | null;
  /** Called when the user pauses, before the player pauses. */
  onPause?: () => void;
  className?: string;
}

export function AudioPlayer({ audioUrl, onPause, className }: AudioPlayerProps) {
  const { isPlaying, currentTime, duration, isLoaded, togglePlay, seek, formatTime } = useAudioPlayer(audioUrl);
  const percent = duration > 0 ? Math.round((currentTime / duration) * 100) : 0;
  const ready = Boolean(audioUrl) && isLoaded;

  const onButton = () => {
    if (isPlaying) onPause?.();
    togglePlay();
  };

  const onTrackClick = (event: MouseEvent<HTMLDivElement>) => {
    if (!isLoaded) return;
    const rect = event.currentTarget.getBoundingClientRect();
    const fraction = rect.width > 0 ? (event.clientX - rect.left) / rect.width : 0;
    seek(duration * Math.min(1, Math.max(0, fraction)));
  };

  const onTrackKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    seek(duration / 2);
  };

  const buttonLabel = !ready
    ? AUDIO_PLAYER_LABELS.loading
    : isPlaying
      ? AUDIO_PLAYER_LABELS.pause
      : AUDIO_PLAYER_LABELS.play;

  return (
    <div
      className={cn(
        "flex w-full max-w-[280px] items-center gap-2 rounded-full border border-gray-200 bg-gray-100 px-2 py-1",
        className,
      )}
    >
      <button
        type="button"
        onClick={onButton}
        disabled={!ready}
        aria-label={buttonLabel}
        className="shrink-0 text-gray-700 hover:text-gray-900 disabled:cursor-not-allowed disabled:opacity-60"
      >
        {!ready ? (
          <LoaderIcon className="h-6 w-6 animate-spin" />
        ) : isPlaying ? (
          <PauseCircleIcon className="h-6 w-6" />
        ) : (
          <PlayCircleIcon className="h-6 w-6" />
        )}
      </button>
      <div
        role="slider"
        tabIndex={0}
        aria-label={AUDIO_PLAYER_LABELS.track}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
        onClick={onTrackClick}
        onKeyDown={onTrackKey}
        className="h-1 min-w-[120px] flex-1 cursor-pointer rounded-full bg-gray-200"
      >
        <div className="h-full rounded-full bg-gray-600 transition-all duration-100" style={{ width: `${percent}%` }} />
      </div>
      <span className="w-8 shrink-0 text-right text-xs text-gray-600 tabular-nums">{formatTime(currentTime)}</span>
    </div>
  );
}
