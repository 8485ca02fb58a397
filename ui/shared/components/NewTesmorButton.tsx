"use client";

import { useRouter } from "next/navigation";
import { useEffect, type ReactNode } from "react";
import { FileUploadIcon, MicrophoneIcon } from "@/shared/components/icons/icons";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from "@/shared/components/ui/dropdown-menu";
import { FILE_UPLOAD_ROUTE, RECORDING_ROUTE } from "@/shared/config/routes";
import { usePermissionCheck } from "@/shared/hooks/usePermissionCheck";
import { cn } from "@/shared/lib/utils";
import { usePermissions } from "@/shared/providers/PermissionsContext";
import { AnalyticsEvent, AnalyticsProperty, trackEvent } from "@/shared/services/analytics";

export const NEW_TESMOR_LABEL = "+ New Tesmor";
export const NEW_TESMOR_LINK_LABEL = "create a tesmor to start";
export const FILE_UPLOAD_ITEM = "File Upload";
export const RECORDING_ITEM = "Recording";

const LOG = "[NewTesmorButton] ";

export interface NewTesmorButtonProps {
  variant?: "button" | "link";
  className?: string;
  children?: ReactNode;
}

/** Starts a new tesmor: a menu (file upload or recording) or a link to the file upload. */
export function NewTesmorButton({ variant = "button", className, children }: NewTesmorButtonProps) {
  const router = useRouter();
  const { refreshPermissions } = usePermissions();
  const checkPermissionsBeforeRecording = usePermissionCheck(LOG);

  useEffect(() => {
    console.log(`${LOG}Initializing permissions on mount`);
    void refreshPermissions().then((states) => console.log(`${LOG}Initial permission states:`, states));
  }, [refreshPermissions]);

  const startFileUpload = async () => {
    if (!(await checkPermissionsBeforeRecording())) return;
    trackEvent(AnalyticsEvent.FILE_UPLOAD_BUTTON_CLICKED, { [AnalyticsProperty.SOURCE]: "new_tesmor_dropdown" });
    router.push(FILE_UPLOAD_ROUTE);
  };

  const startRecording = async () => {
    if (!(await checkPermissionsBeforeRecording())) return;
    trackEvent(AnalyticsEvent.RECORDING_STARTED, { [AnalyticsProperty.SOURCE]: "new_tesmor_button" });
    router.push(RECORDING_ROUTE);
  };

  if (variant === "link") {
    return (
      <button
        type="button"
        onClick={() => void startFileUpload()}
        className={cn("font-medium text-accent hover:underline", className)}
      >
        {children ?? NEW_TESMOR_LINK_LABEL}
      </button>
    );
  }

  const itemClass = "cursor-pointer hover:bg-blue-50 focus:bg-blue-50";
  return (
    <DropdownMenu>
      <DropdownMenuTrigger
        className={cn("rounded-md bg-accent px-3 py-1 text-xs font-medium text-white hover:bg-accent/90", className)}
      >
        {children ?? NEW_TESMOR_LABEL}
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" className="border-gray-200 bg-white text-gray-900 shadow-md">
        <DropdownMenuItem className={itemClass} onSelect={() => void startFileUpload()}>
          <FileUploadIcon />
          {FILE_UPLOAD_ITEM}
        </DropdownMenuItem>
        <DropdownMenuItem className={itemClass} onSelect={() => void startRecording()}>
          <MicrophoneIcon />
          {RECORDING_ITEM}
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
