import { AudioWaveformIcon, CollapseIcon } from "@/shared/components/icons/icons";
import { COLLAPSE_LABEL, FINISH_LABEL } from "../_lib/recordingText";

export interface RecordingBarProps {
  formattedTime: string;
  /** Once Finish is pressed, and while an earlier meeting is handed to processing. */
  disabled: boolean;
  onCollapse: () => void;
  onFinish: () => void;
}

/** Fixed along the window's lower edge: the running time, Collapse and Finish. */
export function RecordingBar({ formattedTime, disabled, onCollapse, onFinish }: RecordingBarProps) {
  return (
    <div className="fixed right-1 bottom-1 left-1 flex items-center justify-between rounded-b-lg border-t border-gray-200 bg-white px-6 py-4">
      <div className="flex items-center gap-3">
        <AudioWaveformIcon className="size-6 text-green-500" />
        <span className="text-2xl font-semibold text-gray-900 tabular-nums" data-testid="recording-time">
          {formattedTime}
        </span>
      </div>
      <div className="flex items-center gap-3">
        <button
          type="button"
          aria-label={COLLAPSE_LABEL}
          title={COLLAPSE_LABEL}
          onClick={onCollapse}
          disabled={disabled}
          className="flex size-10 items-center justify-center rounded-full border border-gray-200 bg-white text-gray-700 hover:bg-gray-50 disabled:opacity-60"
        >
          <CollapseIcon className="size-4" />
        </button>
        <button
          type="button"
          onClick={onFinish}
          disabled={disabled}
          className="rounded-full bg-blue-500 px-6 py-2 text-sm font-medium text-white hover:bg-blue-600 disabled:opacity-60"
        >
          {FINISH_LABEL}
        </button>
      </div>
    </div>
  );
}
