"use client";

import { usePathname } from "next/navigation";
import { useState, type ReactNode } from "react";
import { DRAG_REGION, TITLE_BAR_CLASS } from "@/shared/components/frame/frameClasses";
import { ArrowLeftIcon } from "@/shared/components/icons/icons";
import { ENTRY_ROUTE, HOME_ROUTE, LOGIN_ROUTE } from "@/shared/config/routes";
import { BackConfirmDialog } from "./BackConfirmDialog";
import { useBackButton } from "./BackButtonContext";
import { BACK_LABEL, UPDATE_LABEL } from "./genericTitleBarText";
import { useBackNavigation } from "./useBackNavigation";
import { useCloseRequest } from "./useCloseRequest";
import { useEscapeLeavesFullscreen } from "./useEscapeLeavesFullscreen";
import { useFullscreen } from "./useFullscreen";
import { useNavigationHistory } from "./useNavigationHistory";
import { useRecordingActive } from "./useRecordingActive";
import { useUpdateButton } from "./useUpdateButton";
import { WindowControls } from "./WindowControls";

/** No back button here: there is nothing to go back to. */
export const ROUTES_WITHOUT_BACK = [ENTRY_ROUTE, HOME_ROUTE, LOGIN_ROUTE];

export interface GenericTitleBarProps {
  /** Placed in the centre of the bar. */
  children?: ReactNode;
  showBackButton?: boolean;
}

/** The frameless window's own title bar: window controls, back, update; the bar drags the window. */
export function GenericTitleBar({ children, showBackButton = true }: GenericTitleBarProps) {
  const pathname = usePathname();
  const { showBackButtonWithAlertDialog } = useBackButton();
  const [confirmOpen, setConfirmOpen] = useState(false);

  useNavigationHistory(pathname);
  const recordingActive = useRecordingActive();
  const update = useUpdateButton(pathname, recordingActive);
  const isFullscreen = useFullscreen();
  useEscapeLeavesFullscreen(isFullscreen);
  // Mounted in full screen too, where the controls are not.
  useCloseRequest();
  const navigateBack = useBackNavigation();

  const onBack = () => {
    if (showBackButtonWithAlertDialog) setConfirmOpen(true);
    else void navigateBack();
  };
  const backVisible = showBackButton && !ROUTES_WITHOUT_BACK.includes(pathname ?? "");

  return (
    <div className={TITLE_BAR_CLASS} {...DRAG_REGION}>
      <div className="flex items-center" {...DRAG_REGION}>
        {!isFullscreen && <WindowControls />}
        {backVisible && (
          <button
            type="button"
            aria-label={BACK_LABEL}
            title={BACK_LABEL}
            onClick={onBack}
            className="ml-4 rounded-md p-1 text-gray-500 transition-colors hover:bg-gray-100"
          >
            <ArrowLeftIcon className="h-4 w-4" />
          </button>
        )}
        {update.visible && (
          <button
            type="button"
            onClick={() => void update.onUpdate()}
            className="ml-4 rounded-md border border-blue-500 px-2 py-0.5 text-xs font-medium text-blue-600 transition-colors hover:bg-blue-50"
          >
            {UPDATE_LABEL}
          </button>
        )}
      </div>
      <div className="flex flex-1 items-center justify-center" {...DRAG_REGION}>
        {children}
      </div>

      <BackConfirmDialog open={confirmOpen} onOpenChange={setConfirmOpen} onContinue={() => void navigateBack()} />
    </div>
  );
}
