"use client";

import Link from "next/link";
import { useEffect, useRef, useState } from "react";
import { openFileDialog } from "@/shared/appshell/host";
import { AudioWaveformIcon, CalendarIcon } from "@/shared/components/icons/icons";
import { useBackButton } from "@/shared/components/titlebar/BackButtonContext";
import { Button } from "@/shared/components/ui/button";
import { HOME_ROUTE, RECORDING_ROUTE, processingHref } from "@/shared/config/routes";
import { errorMessage } from "@/shared/lib/errors";
import { browserLocation } from "@/shared/lib/location";
import { recordingDateLine } from "@/shared/lib/meetingDates";
import { useAuth } from "@/shared/providers/AuthProvider";
import { AnalyticsEvent, AnalyticsProperty, trackEvent } from "@/shared/services/analytics";
import { createUploadTesmor } from "@/shared/services/tesmorStore";
import { storeUploadData } from "@/shared/storage/handOver";
import type { UploadData } from "@/shared/storage/keys";
import { AudioFileIcon, CloudUploadIcon } from "./_components/FileIcons";
import { useShown } from "./_hooks/useShown";
import { abandonUpload } from "./_lib/abandonUpload";
import { AUDIO_FILTER, TEXTS, describeFile, uploadFailedText, type ChosenFile } from "./_lib/fileUpload";

export default function FileUploadPage() {
  const { user } = useAuth();
  const { setShowBackButtonWithAlertDialog } = useBackButton();
  const [chosenPath, setChosenPath] = useState<string | null>(null);
  const [file, setFile] = useState<ChosenFile | null>(null);
  const [error, setError] = useState<string | null>(null);
  // One click, one tesmor: a second click while the first is under way does nothing.
  const [uploading, setUploading] = useState(false);
  const uploadingRef = useRef(false);
  const shown = useShown();

  useEffect(() => {
    setShowBackButtonWithAlertDialog(true);
  }, [setShowBackButtonWithAlertDialog]);

  const chooseFile = async () => {
    try {
      console.log("Opening file dialog...");
      trackEvent(AnalyticsEvent.FILE_UPLOAD_BUTTON_CLICKED, { [AnalyticsProperty.SOURCE]: "file_upload_page" });
      const answer = await openFileDialog({ multiple: false, filters: [AUDIO_FILTER] });
      if (!shown.current) return;
      console.log("File dialog result:", answer);
      if (typeof answer !== "string") return;
      const described = describeFile(answer, Date.now());
      console.log("Created mock file:", described);
      setChosenPath(answer);
      setFile(described);
      setError(null);
    } catch (failure) {
      console.error("Error selecting file:", failure);
      setError(TEXTS.selectFailed);
    }
  };

  const uploadAndProcess = async () => {
    if (uploadingRef.current) return;
    uploadingRef.current = true;
    setUploading(true);
    let leaving = false;
    try {
      console.log("Starting upload and processing...");
      if (!user) throw new Error(TEXTS.noUser);
      if (!file && !chosenPath) {
        setError(TEXTS.selectFirst);
        return;
      }

      console.log("Creating Firebase document...");
      const id = await createUploadTesmor(user);
      if (!shown.current) {
        await abandonUpload(id, user);
        return;
      }

      let path = chosenPath;
      if (!path && file?.path) {
        path = file.path;
        console.log("Using path from file object:", path);
      }
      if (!path) {
        console.error("No file path available for processing");
        throw new Error(TEXTS.noPath);
      }

      trackEvent(AnalyticsEvent.FILE_UPLOADED, {
        [AnalyticsProperty.TESMOR_ID]: id,
        [AnalyticsProperty.FILE_TYPE]: file?.type ?? "unknown",
        [AnalyticsProperty.FILE_SIZE]: file?.size ?? 0,
        file_name: file?.name ?? "unknown",
      });

      const data: UploadData = {
        title: "",
        filePath: path,
        recordingDate: recordingDateLine(new Date()),
        fileName: file?.name ?? "audio-file",
        tesmorId: id,
        owner: user.uid,
      };
      if (!storeUploadData(data, "chosen")) throw new Error(TEXTS.notKept);
      console.log("Upload data saved to localStorage:", data);
      console.log("Navigating to processing page...");
      browserLocation.replace(processingHref(id));
      leaving = true;
    } catch (failure) {
      console.error("Error uploading file:", failure);
      setError(uploadFailedText(failure));
      trackEvent(AnalyticsEvent.PROCESSING_ERROR, {
        [AnalyticsProperty.ERROR_TYPE]: "file_upload_failed",
        [AnalyticsProperty.ERROR_MESSAGE]: errorMessage(failure, TEXTS.unknownError),
        file_name: file?.name ?? "unknown",
      });
    } finally {
      // Busy until the page is gone when it leaves; free again after a failure.
      if (!leaving) {
        uploadingRef.current = false;
        setUploading(false);
      }
    }
  };

  return (
    <>
      <div className="mx-auto flex h-full w-full max-w-[576px] flex-col gap-4 p-6 pb-24">
        <h1 className="text-2xl font-semibold">{TEXTS.heading}</h1>
        <div className="flex items-center gap-2 text-sm text-gray-500">
          <CalendarIcon className="size-4" role="img" aria-hidden={false} aria-label={TEXTS.calendar} />
          <span>{recordingDateLine(new Date())}</span>
        </div>

        <div className="flex flex-col items-center gap-4 rounded-xl border-2 border-dashed border-gray-300 bg-white p-10 text-center shadow-sm transition-shadow hover:shadow-md">
          {file || chosenPath ? (
            <>
              <AudioFileIcon className="size-16 text-blue-600" />
              <p className="font-semibold break-all">{file?.name}</p>
              <p className="text-sm break-all text-gray-500">{chosenPath ?? file?.path ?? TEXTS.fileSelected}</p>
              <Button className="bg-gray-100 text-gray-900 hover:bg-gray-200" onClick={() => void chooseFile()}>
                {TEXTS.change}
              </Button>
            </>
          ) : (
            <>
              <CloudUploadIcon className="size-20 text-blue-600" />
              <p className="text-gray-700">{TEXTS.prompt}</p>
              <Button className="bg-blue-600 text-white hover:bg-blue-700" onClick={() => void chooseFile()}>
                {TEXTS.select}
              </Button>
              <p className="text-xs text-gray-500">{TEXTS.formats}</p>
            </>
          )}
        </div>

        {error && (
          <p role="alert" className="rounded-md bg-red-50 p-3 text-sm text-red-600">
            {error}
          </p>
        )}
      </div>

      <div className="fixed inset-x-0 bottom-0 flex items-center justify-between gap-4 border-t border-gray-200 bg-white px-6 py-3">
        <div className="flex min-w-0 items-center gap-2 text-sm text-gray-700">
          <AudioWaveformIcon className="size-5 shrink-0 text-blue-600" />
          <span className="truncate" data-testid="chosen-file">
            {file?.name ?? TEXTS.noFile}
          </span>
        </div>
        <div className="flex shrink-0 items-center gap-4">
          <Link href={HOME_ROUTE} className="text-sm text-gray-600 hover:text-gray-900">
            {TEXTS.cancel}
          </Link>
          <Link href={RECORDING_ROUTE} className="text-sm text-blue-600 hover:text-blue-700">
            {TEXTS.recordInstead}
          </Link>
          <Button
            className="bg-blue-600 text-white hover:bg-blue-700"
            disabled={(!file && !chosenPath) || uploading}
            onClick={() => void uploadAndProcess()}
          >
            {TEXTS.upload}
          </Button>
        </div>
      </div>
    </>
  );
}
