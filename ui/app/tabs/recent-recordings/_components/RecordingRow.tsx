"use client";

import { AudioPlayer } from "@/shared/components/audio/AudioPlayer";
import { ClockIcon, PlayCircleIcon } from "@/shared/components/icons/icons";
import { formatShortDate } from "@/shared/lib/utils";
import { formatTimeOfDay, RECORDINGS_TEXTS, type RecordingRow as Row } from "../_lib/recordings";

export interface RecordingRowProps {
  row: Row;
  playerOpen: boolean;
  onOpenPlayer: () => void;
  onClosePlayer: () => void;
}

export function RecordingRow({ row, playerOpen, onOpenPlayer, onClosePlayer }: RecordingRowProps) {
  return (
    <li
      data-recording-id={row.id}
      className="flex items-center gap-4 rounded-lg border border-gray-200 bg-white p-4 transition-colors hover:border-gray-300"
    >
      <ClockIcon className="h-5 w-5 shrink-0 text-gray-400" />
      <div className="min-w-0 flex-1">
        <p className="text-sm font-medium text-gray-900">{formatShortDate(row.dateCreated)}</p>
        <p className="text-xs text-gray-500">{formatTimeOfDay(row.dateCreated)}</p>
      </div>
      <span className="rounded-md bg-gray-100 px-2 py-0.5 text-xs text-gray-600 tabular-nums">{row.duration}</span>
      {playerOpen ? (
        <AudioPlayer audioUrl={row.audioUrl} onPause={onClosePlayer} />
      ) : (
        <button
          type="button"
          onClick={onOpenPlayer}
          aria-label={RECORDINGS_TEXTS.openPlayer}
          className="shrink-0 text-gray-500 hover:text-gray-900"
        >
          <PlayCircleIcon className="h-7 w-7" />
        </button>
      )}
    </li>
  );
}
