// Whether a recording or a processing run is going on, from the two stored
// flags, then the host timer. Until the shared recording-state hooks exist.
import { getTimerState } from "@/shared/appshell/host";
import { PROCESSING_IN_PROGRESS_KEY, RECORDING_IN_PROGRESS_KEY } from "@/shared/storage/keys";

export async function isRecordingOrProcessing(): Promise<boolean> {
  try {
    if (
      localStorage.getItem(RECORDING_IN_PROGRESS_KEY) === "true" ||
      localStorage.getItem(PROCESSING_IN_PROGRESS_KEY) === "true"
    ) {
      return true;
    }
  } catch (error) {
    console.error("[RecordingState] Error checking state:", error);
    return false;
  }
  try {
    return (await getTimerState()).is_recording;
  } catch (error) {
    console.error("[RecordingState] Error checking backend recording state:", error);
    return false;
  }
}
