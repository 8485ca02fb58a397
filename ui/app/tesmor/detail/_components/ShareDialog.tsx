"use client";

import { useEffect, useRef, useState } from "react";
import { CheckCircleIcon, CopyIcon, LinkIcon } from "@/shared/components/icons/icons";
import {
  AlertDialog,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
  AlertDialogTrigger,
} from "@/shared/components/ui/alert-dialog";
import { Spinner } from "@/shared/components/ui/spinner";
import { toast } from "@/shared/components/ui/toast";
import { webUrl } from "@/shared/config/build";
import { cn } from "@/shared/lib/utils";
import { useAuth } from "@/shared/providers/AuthProvider";
import { AnalyticsEvent, AnalyticsProperty, trackEvent } from "@/shared/services/analytics";
import { readLinkSharing, updateLinkSharing } from "@/shared/services/tesmorStore";
import { copiedDetail, SHARE_TEXTS } from "../_lib/shareText";

/** Only the last switch position within this window is written. */
export const SHARE_SAVE_DELAY_MS = 500;

/** The tesmor's page on the web front-end. */
export const shareLink = (uid: string, tesmorId: string) =>
  `${webUrl().replace(/\/+$/, "")}/users/${uid}/tesmors/${tesmorId}`;

export interface ShareDialogProps {
  title: string;
  tesmorsId: string;
}

/** Turns the tesmor's web link on or off and copies it. */
export function ShareDialog({ title, tesmorsId }: ShareDialogProps) {
  const { user } = useAuth();
  const uid = user?.uid;
  const [open, setOpen] = useState(false);
  const [linkEnabled, setLinkEnabled] = useState(false);
  const [saving, setSaving] = useState(false);
  const [loading, setLoading] = useState(false);
  const pending = useRef<boolean | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // The write reads the props of its own time, not those of the change.
  const latest = useRef({ tesmorsId, user });
  useEffect(() => {
    latest.current = { tesmorsId, user };
  });

  useEffect(() => {
    if (!tesmorsId) return;
    let live = true;
    const load = async () => {
      setLoading(true);
      try {
        if (!user) return;
        const enabled = await readLinkSharing(tesmorsId, user);
        if (live && enabled !== null) setLinkEnabled(enabled);
      } catch (error) {
        console.error(SHARE_TEXTS.readFailedLog, error);
      } finally {
        if (live) setLoading(false);
      }
    };
    void load();
    return () => {
      live = false;
    };
    // A new user object for the same uid is the same reader.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tesmorsId, uid]);

  // A change not yet written when the bar goes away is dropped.
  useEffect(() => () => clearTimeout(timer.current), []);

  const write = async () => {
    const { tesmorsId: id, user: current } = latest.current;
    const value = pending.current;
    if (!id || value === null) return;
    pending.current = null;
    setSaving(true);
    try {
      // Kept on this machine is saved: the store gets it when it answers, and a refusal is told.
      const { stored } = await updateLinkSharing(id, value, current);
      stored.catch((error: unknown) => console.error(SHARE_TEXTS.saveFailedLog, error));
      toast.success(SHARE_TEXTS.saved, {
        description: SHARE_TEXTS.savedDetail,
        icon: <CheckCircleIcon className="h-4 w-4 text-green-500" />,
      });
    } catch (error) {
      console.error(SHARE_TEXTS.saveFailedLog, error);
      toast.error(SHARE_TEXTS.saveFailed, { description: SHARE_TEXTS.saveFailedDetail });
    } finally {
      setSaving(false);
    }
  };

  const change = (enabled: boolean) => {
    setLinkEnabled(enabled);
    pending.current = enabled;
    clearTimeout(timer.current);
    timer.current = setTimeout(() => void write(), SHARE_SAVE_DELAY_MS);
  };

  const link = uid ? shareLink(uid, tesmorsId) : "";

  const copy = async () => {
    if (!navigator.clipboard?.writeText) {
      console.error(SHARE_TEXTS.noClipboard);
      return;
    }
    try {
      await navigator.clipboard.writeText(link);
    } catch {
      toast.error(SHARE_TEXTS.copyFailed, { description: SHARE_TEXTS.copyFailedDetail });
      return;
    }
    trackEvent(AnalyticsEvent.TESMOR_LINK_COPIED, {
      [AnalyticsProperty.TESMOR_ID]: tesmorsId,
      [AnalyticsProperty.TESMOR_TITLE]: title,
    });
    toast.success(SHARE_TEXTS.copied, {
      description: copiedDetail(title),
      // The toast closes itself after its action.
      action: { label: SHARE_TEXTS.dismiss, onClick: () => {} },
      icon: <CheckCircleIcon className="h-4 w-4 text-green-500" />,
    });
  };

  return (
    <AlertDialog open={open} onOpenChange={setOpen}>
      <AlertDialogTrigger asChild>
        <button
          type="button"
          className="flex h-7 items-center gap-1.5 rounded-md border-[0.5px] border-gray-300 bg-white px-2.5 text-xs font-medium text-gray-700 shadow-xs transition-colors hover:bg-gray-50"
        >
          <LinkIcon className="h-3.5 w-3.5" />
          {SHARE_TEXTS.trigger}
        </button>
      </AlertDialogTrigger>
      <AlertDialogContent className="bg-white">
        <AlertDialogHeader>
          <AlertDialogTitle className="text-gray-900">{SHARE_TEXTS.title}</AlertDialogTitle>
          <AlertDialogDescription className="text-gray-500">{SHARE_TEXTS.description}</AlertDialogDescription>
        </AlertDialogHeader>

        {loading ? (
          <div className="flex justify-center py-6">
            <Spinner />
          </div>
        ) : (
          <div className="flex flex-col gap-4">
            <div className="flex items-center justify-between gap-4">
              <div>
                <div className="text-sm font-medium text-gray-900">{SHARE_TEXTS.linkSharing}</div>
                <div className="text-xs text-gray-500">{SHARE_TEXTS.linkSharingDetail}</div>
              </div>
              <button
                type="button"
                role="switch"
                aria-checked={linkEnabled}
                aria-label={SHARE_TEXTS.linkSharing}
                disabled={saving}
                onClick={() => change(!linkEnabled)}
                className={cn(
                  "relative inline-flex h-5 w-9 shrink-0 items-center rounded-full transition-colors",
                  linkEnabled ? "bg-accent" : "bg-gray-200",
                )}
              >
                <span
                  className={cn(
                    "inline-block h-4 w-4 rounded-full bg-white shadow transition-transform",
                    linkEnabled ? "translate-x-[18px]" : "translate-x-0.5",
                  )}
                />
              </button>
            </div>
            {linkEnabled ? (
              <div className="flex items-center gap-2">
                <input
                  readOnly
                  aria-label={SHARE_TEXTS.linkSharing}
                  value={link}
                  onClick={(event) => event.currentTarget.select()}
                  className="h-9 flex-1 rounded-md border border-gray-300 bg-white px-3 text-sm text-gray-700 select-text"
                />
                <button
                  type="button"
                  onClick={() => void copy()}
                  className="bg-accent flex h-9 w-9 items-center justify-center rounded-md text-white hover:bg-blue-700"
                >
                  <CopyIcon className="h-4 w-4" />
                  <span className="sr-only">{SHARE_TEXTS.copyLabel}</span>
                </button>
              </div>
            ) : (
              <div className="rounded-md bg-gray-100 p-3 text-sm text-gray-500">{SHARE_TEXTS.disabled}</div>
            )}
          </div>
        )}

        <AlertDialogFooter>
          <AlertDialogCancel className="border-gray-300 bg-white text-gray-900 hover:bg-gray-100">
            {SHARE_TEXTS.close}
          </AlertDialogCancel>
        </AlertDialogFooter>

        {saving && (
          <div className="absolute inset-0 flex items-center justify-center rounded-lg bg-white/70">
            <Spinner />
          </div>
        )}
      </AlertDialogContent>
    </AlertDialog>
  );
}
