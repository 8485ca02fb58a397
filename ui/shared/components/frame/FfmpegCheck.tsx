"use client";

import { useEffect } from "react";
import { checkFfmpeg } from "@/shared/appshell/host";
import { toast } from "@/shared/components/ui/toast";

export const FFMPEG_CHECK_FAILED = "Error checking FFmpeg availability";
export const FFMPEG_CHECK_DETAILS =
  "There was an error checking for FFmpeg. Audio conversion may not work. Please restart the application or contact support if the problem persists.";

/** Asks the host about FFmpeg once; only a failed call is reported (the host fetches it when needed). */
export function FfmpegCheck() {
  useEffect(() => {
    checkFfmpeg().catch((error: unknown) => {
      console.error("Error checking FFmpeg:", error);
      toast.error(FFMPEG_CHECK_FAILED, {
        duration: 8000,
        action: {
          label: "Details",
          onClick: () => toast.error(FFMPEG_CHECK_DETAILS, { duration: 15000 }),
        },
      });
    });
  }, []);
  return null;
}
