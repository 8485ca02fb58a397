// A recorded meeting: FFmpeg checked, the two tracks merged on the host, then
// the server stage.
import { mergeAudioFiles } from "@/shared/appshell/host";
import { AnalyticsEvent, AnalyticsProperty, trackEvent } from "@/shared/services/analytics";
import { checkFfmpegAvailable } from "@/shared/services/audioUploader";
import { TesmorErrorType, markTesmorFailed, markTesmorRecorded } from "@/shared/services/tesmorStore";
import type { RecordingData } from "@/shared/storage/keys";
import { ProcessingStep, TEXTS, isNoAudio, mergeErrorText } from "./processing";
import { STEP_PAUSE_MS, type ProcessingRun } from "./processingRun";
import { runServerStage } from "./serverStage";
import { parseElapsed } from "@/shared/lib/elapsed";
import { updateKeptMeeting } from "@/shared/storage/handOver";

/**
 * A recording the app never finished (it ended while recording): its document
 * still says "recording" with no length. Marked as Finish would have, once.
 */
async function settleCutRecording(run: ProcessingRun, data: RecordingData): Promise<RecordingData | null> {
  const current = run.user();
  const seconds = parseElapsed(data.recordingDuration);
  console.log("Resuming a recording that was not finished:", data.tesmorId, seconds);
  if (current && data.tesmorId) {
    // Logged by the store; processing goes on without it.
    await markTesmorRecorded(data.tesmorId, seconds, current).catch(() => {});
  }
  // Left meanwhile (Exit, Cancel): the record is gone and must stay gone.
  if (!run.alive()) return null;
  const settled: RecordingData = { ...data };
  delete settled.inProgress;
  updateKeptMeeting(settled, "resumed");
  run.holdRecord(settled);
  return settled;
}

export async function runRecordingBranch(run: ProcessingRun, stored: RecordingData): Promise<void> {
  console.log("Starting to process recording: ", stored.title, stored.micFilePath, stored.sysFilePath, stored.notes);
  run.showError(null);
  run.setStep(ProcessingStep.PROCESSING_AUDIO);

  const data = stored.inProgress ? await settleCutRecording(run, stored) : stored;
  if (!data || !run.alive()) return;

  const current = run.user();
  const markFailed = async (type: TesmorErrorType, message: string) => {
    if (!current || !data.tesmorId) return;
    // Logged by the store; the error box already tells the user.
    await markTesmorFailed(data.tesmorId, type, message, current).catch(() => {});
  };

  const ffmpeg = await checkFfmpegAvailable();
  if (!run.alive()) return;
  if (!ffmpeg) {
    console.error("Error checking FFmpeg availability:", TEXTS.ffmpegNotFound);
    run.showError(TEXTS.ffmpegNotFound);
    trackEvent(AnalyticsEvent.PROCESSING_ERROR, {
      [AnalyticsProperty.ERROR_TYPE]: "ffmpeg_unavailable",
      [AnalyticsProperty.ERROR_MESSAGE]: TEXTS.ffmpegNotFound,
      [AnalyticsProperty.TESMOR_ID]: data.tesmorId,
    });
    await markFailed(TesmorErrorType.TRANSCODING_FAILED, TEXTS.ffmpegNotFound);
    return;
  }

  const tracks = [data.micFilePath, data.sysFilePath].filter((track): track is string => !!track);
  if (tracks.length === 0) {
    console.error("Missing audio file paths");
    run.showError(TEXTS.missingPaths, true);
    await markFailed(TesmorErrorType.SYSTEM_ERROR, TEXTS.missingPathsStored);
    return;
  }

  let merged: string;
  if (tracks.length === 1) {
    // One recorder never started: the meeting is the track the other one recorded. (A track
    // that holds nothing beside one that does is left out by the merge itself.)
    [merged] = tracks;
    console.log("One track recorded, processed without a merge:", merged);
  } else {
    console.log("Starting audio merge process...");
    console.log("Merging audio files...");
    try {
      const paths = { micFilePath: tracks[0], sysFilePath: tracks[1] };
      console.log("Invoking merge_audio_files with:", paths);
      merged = await mergeAudioFiles(paths.micFilePath, paths.sysFilePath);
      console.log("Merge successful, received path:", merged);
    } catch (failure) {
      if (!run.alive()) return;
      console.error("Failed to merge audio files:", failure);
      // Neither recorder delivered anything: said in plain words, and never tried again.
      const final = isNoAudio(failure);
      const text = final ? TEXTS.noAudio : mergeErrorText(failure);
      run.showError(text, final);
      await markFailed(TesmorErrorType.TRANSCODING_FAILED, text);
      return;
    }
  }
  if (!run.alive()) return;

  console.log("Merged audio path:", merged);
  const next: RecordingData = { ...data, mergedAudioPath: merged };
  updateKeptMeeting(next, "merged");
  run.holdRecord(next);
  run.later(() => {
    run.setStep(ProcessingStep.TRANSCRIBING);
    void runServerStage(run, next);
  }, STEP_PAUSE_MS);
}
