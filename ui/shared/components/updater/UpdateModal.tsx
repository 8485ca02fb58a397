"use client";

import { useEffect, useRef, useState } from "react";
import { restartApp, type UpdateDownloadEvent } from "@/shared/appshell/host";
import {
  AlertDialog,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogTitle,
} from "@/shared/components/ui/alert-dialog";
import { Button } from "@/shared/components/ui/button";

export type UpdateStage = "downloading" | "installing" | "complete" | "error";

export const UPDATE_STAGE_TITLES: Record<UpdateStage, string> = {
  downloading: "Downloading Update...",
  installing: "Installing Update...",
  complete: "Update Complete",
  error: "Update Error",
};
export const INSTALLING_TEXT = "Installing update and preparing to restart...";
export const RESTARTING_TEXT = "Restarting application...";
export const UNKNOWN_SIZE_TEXT = "Unknown";
export const UPDATE_FAILED_TEXT = "Failed to update. Please try again later.";
export const RESTART_FAILED_TEXT = "Failed to restart application. Please restart manually.";
export const CLOSE_LABEL = "Close";

/** Time between "Finished" and the restart, for the user to read the dialog. */
export const RESTART_DELAY_MS = 2000;

const UNITS = ["B", "KB", "MB", "GB"];

/** 0 → "0 B", 1536 → "1.50 KB". */
export function formatBytes(bytes: number): string {
  if (!(bytes > 0)) return "0 B";
  const index = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), UNITS.length - 1);
  return `${(bytes / Math.pow(1024, index)).toFixed(2)} ${UNITS[index]}`;
}

export interface UpdateModalProps {
  isOpen: boolean;
  updateVersion: string;
  /** Downloads and installs, reporting to the handler; rejects on failure. */
  updateCallback: (onEvent: (event: UpdateDownloadEvent) => void) => Promise<void>;
  /** The Close button of the error stage. */
  onComplete: () => void;
}

export function UpdateModal({ isOpen, updateVersion, updateCallback, onComplete }: UpdateModalProps) {
  const [stage, setStage] = useState<UpdateStage>("downloading");
  const [percent, setPercent] = useState(0);
  const [total, setTotal] = useState(0);
  const [downloaded, setDownloaded] = useState(0);
  const [error, setError] = useState("");

  // One token per opening: handlers of an earlier opening, or of an unmounted
  // dialog, change nothing.
  const opening = useRef<object | null>(null);
  const mounted = useRef(false);
  const restartTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (restartTimer.current) clearTimeout(restartTimer.current);
    };
  }, []);

  useEffect(() => {
    if (!isOpen) {
      opening.current = null;
      if (restartTimer.current) clearTimeout(restartTimer.current);
      restartTimer.current = null;
      return;
    }
    if (opening.current) return;
    const token = {};
    opening.current = token;
    const live = () => mounted.current && opening.current === token;

    let totalBytes = 0;
    let downloadedBytes = 0;
    let finished = false;
    let installed = false;
    let delayOver = false;
    let failed = false;

    setStage("downloading");
    setPercent(0);
    setTotal(0);
    setDownloaded(0);
    setError("");

    const fail = (text: string) => {
      failed = true;
      if (restartTimer.current) clearTimeout(restartTimer.current);
      restartTimer.current = null;
      setError(text);
      setStage("error");
    };

    // The new version is in place only when the callback resolves, which may be
    // after "Finished" (the package is verified after the download): restart
    // once both the delay and the installation are over.
    const restartWhenReady = () => {
      if (!live() || failed || !installed || !delayOver) return;
      setStage("complete");
      restartApp().catch((cause: unknown) => {
        console.error("[UPDATER] Failed to restart:", cause);
        if (live()) fail(RESTART_FAILED_TEXT);
      });
    };

    const onFinished = () => {
      if (finished) return;
      finished = true;
      setPercent(100);
      setStage("installing");
      restartTimer.current = setTimeout(() => {
        restartTimer.current = null;
        delayOver = true;
        restartWhenReady();
      }, RESTART_DELAY_MS);
    };

    const onEvent = (e: UpdateDownloadEvent) => {
      if (!live() || failed) return;
      switch (e.event) {
        case "Started":
          totalBytes = e.data?.contentLength ?? 0;
          setTotal(totalBytes);
          setStage("downloading");
          break;
        case "Progress":
          downloadedBytes += e.data?.chunkLength ?? 0;
          setDownloaded(downloadedBytes);
          if (totalBytes > 0) setPercent(Math.min(100, Math.round((downloadedBytes / totalBytes) * 100)));
          break;
        case "Finished":
          onFinished();
          break;
      }
    };

    updateCallback(onEvent).then(
      () => {
        if (!live() || failed) return;
        installed = true;
        onFinished();
        restartWhenReady();
      },
      (cause: unknown) => {
        console.error("[UPDATER] Update failed:", cause);
        if (live()) fail(typeof cause === "string" ? cause : UPDATE_FAILED_TEXT);
      },
    );
    // A new callback during an opening starts nothing: the token is still set.
  }, [isOpen, updateCallback]);

  return (
    <AlertDialog open={isOpen}>
      <AlertDialogContent
        className="max-w-md bg-white sm:max-w-md"
        onEscapeKeyDown={(e) => e.preventDefault()}
        {...(stage !== "error" && { "aria-describedby": undefined })}
      >
        <AlertDialogTitle>{UPDATE_STAGE_TITLES[stage]}</AlertDialogTitle>
        {stage === "error" ? (
          <>
            <AlertDialogDescription className="text-red-600">{error}</AlertDialogDescription>
            <div className="flex justify-end">
              <Button onClick={onComplete} className="bg-blue-500 text-white hover:bg-blue-600">
                {CLOSE_LABEL}
              </Button>
            </div>
          </>
        ) : (
          <div className="space-y-2">
            <div
              role="progressbar"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={percent}
              className="h-2 w-full overflow-hidden rounded-full bg-gray-200"
            >
              <div
                className="h-full w-full bg-blue-500 transition-transform"
                style={{ transform: `translateX(-${100 - percent}%)` }}
              />
            </div>
            {stage === "downloading" && (
              <div className="flex justify-between text-sm text-gray-500">
                <span>Version {updateVersion}</span>
                <span>
                  {formatBytes(downloaded)} / {total > 0 ? formatBytes(total) : UNKNOWN_SIZE_TEXT}
                </span>
              </div>
            )}
            {stage === "installing" && <p className="text-sm text-gray-500">{INSTALLING_TEXT}</p>}
            {stage === "complete" && <p className="text-sm text-gray-500">{RESTARTING_TEXT}</p>}
          </div>
        )}
      </AlertDialogContent>
    </AlertDialog>
  );
}
