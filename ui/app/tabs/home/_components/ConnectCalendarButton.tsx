"use client";

import { useState } from "react";
import { LinkIcon } from "@/shared/components/icons/icons";
import { Spinner } from "@/shared/components/ui/spinner";
import { toast } from "@/shared/components/ui/toast";
import { cn } from "@/shared/lib/utils";
import { useCalendar } from "@/shared/providers/CalendarProvider";
import { CONNECT_TEXTS } from "../_lib/homeText";

const variants = {
  primary: "bg-accent text-white hover:bg-accent/90",
  secondary: "bg-gray-100 text-gray-900 hover:bg-gray-200",
  outline: "border border-accent bg-white text-accent hover:bg-blue-50",
} as const;

export interface ConnectCalendarButtonProps {
  variant?: keyof typeof variants;
  onSuccess?: () => void;
  className?: string;
}

/** Asks for calendar access (the consent page opens in the browser). */
export function ConnectCalendarButton({ variant = "primary", onSuccess, className }: ConnectCalendarButtonProps) {
  const { hasCalendarScope, requestCalendarAccess } = useCalendar();
  const [busy, setBusy] = useState(false);

  const connect = async () => {
    if (hasCalendarScope) {
      toast.success(CONNECT_TEXTS.alreadyConnected);
      onSuccess?.();
      return;
    }
    setBusy(true);
    try {
      await requestCalendarAccess();
      onSuccess?.();
    } catch (error) {
      console.error("[ConnectCalendarButton] Calendar connection failed:", error);
      toast.error(CONNECT_TEXTS.failed, { description: CONNECT_TEXTS.failedDescription });
    } finally {
      setBusy(false);
    }
  };

  return (
    <button
      type="button"
      disabled={busy}
      onClick={() => void connect()}
      className={cn(
        "inline-flex items-center gap-2 rounded-md px-3 py-1.5 text-sm font-medium transition-colors disabled:opacity-60",
        variants[variant],
        className,
      )}
    >
      {busy ? <Spinner size="small" /> : <LinkIcon className="h-4 w-4" />}
      {hasCalendarScope ? CONNECT_TEXTS.connected : CONNECT_TEXTS.connect}
    </button>
  );
}
