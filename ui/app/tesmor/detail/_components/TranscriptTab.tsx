import type { TranscriptEntry } from "@/shared/services/tesmorStore";
import { formatTranscriptTime } from "../_lib/transcript";

export function TranscriptTab({ entries }: { entries: readonly TranscriptEntry[] }) {
  return (
    <ol className="space-y-4 p-4">
      {entries.map((entry, index) => (
        <li key={`${entry.start}-${entry.end}-${index}`} data-transcript-row="" className="flex gap-2 text-sm">
          <span className="w-16 shrink-0 text-gray-500 tabular-nums">{formatTranscriptTime(entry.start)}</span>
          <div className="min-w-0 flex-1">
            {entry.speakerLabel && <p className="font-medium text-gray-900">{entry.speakerLabel}</p>}
            <p className="text-gray-700 select-text">{entry.text}</p>
          </div>
        </li>
      ))}
    </ol>
  );
}
