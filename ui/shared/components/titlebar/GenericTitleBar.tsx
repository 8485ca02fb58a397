"use client";

import { usePathname, useRouter } from "next/navigation";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { emit, getCurrentWindow, isDesktop } from "@/shared/appshell/host";
import { DRAG_REGION, TITLE_BAR_CLASS } from "@/shared/components/frame/frameClasses";
import { ArrowLeftIcon, WarningTriangleIcon } from "@/shared/components/icons/icons";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "@/shared/components/ui/alert-dialog";
import { toast } from "@/shared/components/ui/toast";
import {
  requestUpdate,
  UPDATE_AVAILABLE_EVENT,
  UPDATE_NOT_AVAILABLE_EVENT,
  type UpdateAvailableDetail,
} from "@/shared/components/updater/updateEvents";
import { ENTRY_ROUTE, HOME_ROUTE, LOGIN_ROUTE, NEW_TESMOR_ROUTES } from "@/shared/config/routes";
import { isOnRecordingRoute, isRecordingOrProcessing } from "@/shared/hooks/useRecordingState";
import { browserLocation } from "@/shared/lib/location";
import { useRecordingContext } from "@/shared/providers/RecordingProvider";
import { LATEST_UPDATE_VERSION_KEY } from "@/shared/storage/keys";
import { useBackButton } from "./BackButtonContext";
import { readHistory, recordVisit, saveHistory } from "./navigationHistory";
import { WindowControls } from "./WindowControls";

/** Sent to every window just before the back button navigates (recordings stop on it). */
export const BEFORE_NAVIGATION_EVENT = "before-navigation";
export const BEFORE_NAVIGATION_WAIT_MS = 100;
export const RECORDING_POLL_MS = 5000;
export const RESIZE_SETTLE_MS = 300;
/** No back button here: there is nothing to go back to. */
export const ROUTES_WITHOUT_BACK = [ENTRY_ROUTE, HOME_ROUTE, LOGIN_ROUTE];

export const BACK_LABEL = "Back";
export const UPDATE_LABEL = "Update";
export const EXIT_CONFIRM_TITLE = "Are you sure you want to exit?";
export const EXIT_CONFIRM_TEXT = "Doing so will discard any unsaved changes.";
export const EXIT_CANCEL = "Cancel";
export const EXIT_CONTINUE = "Continue";
export const UPDATE_BLOCKED = "Please finish recording before updating";
export const UPDATE_BLOCKED_DETAIL = "Updating while recording may cause data loss.";

const LOG = "[GenericTitleBar] ";

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function storedUpdateVersion(): string | null {
  try {
    return localStorage.getItem(LATEST_UPDATE_VERSION_KEY);
  } catch {
    return null;
  }
}

export interface GenericTitleBarProps {
  /** Placed in the centre of the bar. */
  children?: ReactNode;
  showBackButton?: boolean;
}

/** The frameless window's own title bar: window controls, back, update; the bar drags the window. */
export function GenericTitleBar({ children, showBackButton = true }: GenericTitleBarProps) {
  const pathname = usePathname();
  const router = useRouter();
  const { isRecording, isProcessing } = useRecordingContext();
  const { showBackButtonWithAlertDialog } = useBackButton();

  const [isFullscreen, setIsFullscreen] = useState(false);
  const [announced, setAnnounced] = useState<{ version: string } | null>(null);
  const [recordingActive, setRecordingActive] = useState(isRecording || isProcessing);
  const [confirmOpen, setConfirmOpen] = useState(false);

  // The provider's flags set the recording-active flag whenever they change (the poll sets it too).
  const [flags, setFlags] = useState({ isRecording, isProcessing });
  if (flags.isRecording !== isRecording || flags.isProcessing !== isProcessing) {
    setFlags({ isRecording, isProcessing });
    setRecordingActive(isRecording || isProcessing);
  }

  // Read after awaits, where the render's values may be stale.
  const latest = useRef({ isRecording, isProcessing, recordingActive });
  useEffect(() => {
    latest.current = { isRecording, isProcessing, recordingActive };
  });

  // History of visited paths.
  useEffect(() => {
    if (pathname) recordVisit(pathname);
  }, [pathname]);

  // Recording-active flag: polled, and followed from the provider; the latest wins.
  useEffect(() => {
    let mounted = true;
    const poll = async () => {
      try {
        const active = await isRecordingOrProcessing();
        if (mounted) setRecordingActive(active);
      } catch (error) {
        console.error(`${LOG}Error checking recording status:`, error);
      }
    };
    void poll();
    const interval = setInterval(() => void poll(), RECORDING_POLL_MS);
    return () => {
      mounted = false;
      clearInterval(interval);
    };
  }, []);

  // Update announcement.
  useEffect(() => {
    const recheck = () => {
      console.log(`${LOG}Checking update status...`);
      const version = storedUpdateVersion();
      if (!version) {
        console.log(`${LOG}No available update version found in localStorage.`);
        setAnnounced(null);
      } else {
        console.log(`${LOG}Update available: ${version}`);
        setAnnounced({ version });
      }
    };
    const onAvailable = (event: Event) => {
      console.log(`${LOG}Received update-available event`);
      if (recordingActive || isOnRecordingRoute()) {
        console.log(`${LOG}Recording active, not showing update button`);
        return;
      }
      const detail = (event as CustomEvent<UpdateAvailableDetail | null>).detail;
      if (detail && typeof detail.version === "string") {
        console.log(`${LOG}Update version ${detail.version} available, recording: ${detail.isRecording}`);
        setAnnounced({ version: detail.version });
      } else {
        recheck();
      }
    };
    const onNotAvailable = () => {
      console.log(`${LOG}Received update-not-available event`);
      setAnnounced(null);
    };
    recheck();
    window.addEventListener(UPDATE_AVAILABLE_EVENT, onAvailable);
    window.addEventListener(UPDATE_NOT_AVAILABLE_EVENT, onNotAvailable);
    return () => {
      window.removeEventListener(UPDATE_AVAILABLE_EVENT, onAvailable);
      window.removeEventListener(UPDATE_NOT_AVAILABLE_EVENT, onNotAvailable);
    };
  }, [pathname, recordingActive]);

  // Window state: full screen hides the controls.
  useEffect(() => {
    if (!isDesktop()) {
      console.warn(`${LOG}Window API not available; window state is not followed`);
      return;
    }
    const win = getCurrentWindow();
    let mounted = true;
    let wait: ReturnType<typeof setTimeout> | undefined;
    let unlisten: (() => void) | undefined;
    const check = async () => {
      try {
        const maximized = await win.isMaximized();
        const fullscreen = await win.isFullscreen();
        console.log(`[DEBUG] Window status check - maximized: ${maximized}, fullscreen: ${fullscreen}`);
        if (mounted) setIsFullscreen(fullscreen === true);
      } catch (error) {
        console.error("Failed to check window status:", error);
      }
    };
    void check();
    win
      .onResized(() => {
        // The size settles over several events; ask once it has.
        clearTimeout(wait);
        wait = setTimeout(() => void check(), RESIZE_SETTLE_MS);
      })
      .then((stop) => {
        if (mounted) unlisten = stop;
        else stop();
      })
      .catch((error: unknown) => console.error("Failed to set up window event listeners:", error));
    return () => {
      mounted = false;
      clearTimeout(wait);
      unlisten?.();
    };
  }, []);

  // The controls are hidden in full screen and this platform offers no other way out: Escape leaves it
  // (unless a dialog or menu took the key).
  useEffect(() => {
    if (!isFullscreen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      getCurrentWindow()
        .setFullscreen(false)
        .catch((error: unknown) => console.error(`${LOG}Failed to leave full screen:`, error));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [isFullscreen]);

  const navigateBack = async () => {
    try {
      await emit(BEFORE_NAVIGATION_EVENT);
      await sleep(BEFORE_NAVIGATION_WAIT_MS);
      if (browserLocation.pathname().includes(NEW_TESMOR_ROUTES)) {
        router.push(HOME_ROUTE);
        return;
      }
      const history = readHistory();
      console.log("Navigation history:", history);
      if (history.length >= 2) {
        history.pop();
        saveHistory(history);
        const target = history[history.length - 1];
        console.log("Navigating back to:", target);
        browserLocation.replace(target);
      } else if (window.history.length > 1) {
        console.log("Using browser history.back()");
        window.history.back();
      } else {
        console.log("No history found, navigating to home");
        router.push(HOME_ROUTE);
      }
    } catch (error) {
      console.error("Error during navigation:", error);
      router.push(HOME_ROUTE);
    }
  };

  const onBack = () => {
    if (showBackButtonWithAlertDialog) setConfirmOpen(true);
    else void navigateBack();
  };

  const onUpdate = async () => {
    console.log(`${LOG}User requested update`);
    const busy = await isRecordingOrProcessing();
    const now = latest.current;
    if (busy || now.isRecording || now.isProcessing || now.recordingActive) {
      toast.warning(UPDATE_BLOCKED, {
        description: UPDATE_BLOCKED_DETAIL,
        icon: <WarningTriangleIcon className="h-4 w-4 text-amber-500" />,
        duration: 5000,
      });
      return;
    }
    requestUpdate();
  };

  const backVisible = showBackButton && !ROUTES_WITHOUT_BACK.includes(pathname ?? "");
  const updateVisible =
    announced !== null && !recordingActive && !isRecording && !isProcessing && !isOnRecordingRoute();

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
        {updateVisible && (
          <button
            type="button"
            onClick={() => void onUpdate()}
            className="ml-4 rounded-md border border-blue-500 px-2 py-0.5 text-xs font-medium text-blue-600 transition-colors hover:bg-blue-50"
          >
            {UPDATE_LABEL}
          </button>
        )}
      </div>
      <div className="flex flex-1 items-center justify-center" {...DRAG_REGION}>
        {children}
      </div>

      <AlertDialog open={confirmOpen} onOpenChange={setConfirmOpen}>
        <AlertDialogContent className="bg-white">
          <AlertDialogHeader>
            <AlertDialogTitle className="text-gray-900">{EXIT_CONFIRM_TITLE}</AlertDialogTitle>
            <AlertDialogDescription className="text-gray-500">{EXIT_CONFIRM_TEXT}</AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel className="bg-white text-gray-900 hover:bg-gray-100">{EXIT_CANCEL}</AlertDialogCancel>
            <AlertDialogAction className="bg-blue-600 text-white hover:bg-blue-700" onClick={() => void navigateBack()}>
              {EXIT_CONTINUE}
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </div>
  );
}
