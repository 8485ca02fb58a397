"use client";

import { useState } from "react";
import { CalendarIcon } from "@/shared/components/icons/icons";
import {
  AlertDialog,
  AlertDialogAction,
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
import { useAuth } from "@/shared/providers/AuthProvider";
import { useCalendar } from "@/shared/providers/CalendarProvider";
import { clearCalendarTokens } from "@/shared/services/calendarService";
import { SETTINGS_TEXTS as T } from "../_lib/settingsText";
import { LinkIcon, UnlinkIcon } from "./icons";
import { SettingsCard, SettingsRow } from "./SettingsCard";

export function IntegrationsCard() {
  const { user } = useAuth();
  const { hasCalendarScope, requestCalendarAccess, checkCalendarAccess } = useCalendar();
  const [connecting, setConnecting] = useState(false);
  const [disconnecting, setDisconnecting] = useState(false);

  const connect = async () => {
    if (!user) {
      toast.error(T.connectSignedOut);
      return;
    }
    setConnecting(true);
    try {
      await requestCalendarAccess();
    } catch (error) {
      console.error(T.connectFailedLog, error);
      toast.error(T.connectFailed, { description: T.connectFailedDescription });
    } finally {
      setConnecting(false);
    }
  };

  const disconnect = async () => {
    if (!user) {
      toast.error(T.disconnectSignedOut);
      return;
    }
    setDisconnecting(true);
    try {
      await clearCalendarTokens(user);
      toast.success(T.disconnected);
      await checkCalendarAccess();
    } catch (error) {
      console.error("Error disconnecting Google Calendar:", error);
    } finally {
      setDisconnecting(false);
    }
  };

  const connected = hasCalendarScope === true;
  return (
    <SettingsCard title={T.integrationsCard}>
      <SettingsRow
        icon={CalendarIcon}
        tile="violet"
        title={T.calendarTitle}
        line={
          connected ? (
            <span className="flex items-center gap-2 text-sm text-gray-600">
              <span className="h-2 w-2 rounded-full bg-green-500" />
              {T.connected}
            </span>
          ) : (
            T.connectLine
          )
        }
        extra={
          connected && user?.email ? (
            <p className="text-xs text-gray-500">
              {T.usingPrefix}
              <span className="font-medium">{user.email}</span>
            </p>
          ) : undefined
        }
      >
        {connected ? (
          <AlertDialog>
            <AlertDialogTrigger asChild>
              <button
                type="button"
                disabled={disconnecting}
                className="flex items-center gap-2 rounded-lg border border-red-200 px-3 py-2 text-sm font-medium text-red-600 transition-colors hover:bg-red-50 hover:text-red-700"
              >
                {disconnecting ? (
                  <Spinner size="small" className="border-red-600 border-t-transparent" />
                ) : (
                  <UnlinkIcon className="h-4 w-4" />
                )}
                {T.disconnect}
              </button>
            </AlertDialogTrigger>
            <AlertDialogContent className="bg-white">
              <AlertDialogHeader>
                <AlertDialogTitle>{T.disconnectTitle}</AlertDialogTitle>
                <AlertDialogDescription>{T.disconnectDescription}</AlertDialogDescription>
              </AlertDialogHeader>
              <AlertDialogFooter>
                <AlertDialogCancel>{T.cancel}</AlertDialogCancel>
                <AlertDialogAction onClick={() => void disconnect()} className="bg-red-600 text-white hover:bg-red-700">
                  {T.disconnect}
                </AlertDialogAction>
              </AlertDialogFooter>
            </AlertDialogContent>
          </AlertDialog>
        ) : (
          <button
            type="button"
            onClick={() => void connect()}
            disabled={connecting}
            className="text-accent border-accent hover:bg-accent/10 flex items-center gap-2 rounded-lg border px-3 py-2 text-sm font-medium transition-colors"
          >
            {connecting ? (
              <Spinner size="small" className="border-accent border-t-transparent" />
            ) : (
              <LinkIcon className="h-4 w-4" />
            )}
            {T.connect}
          </button>
        )}
      </SettingsRow>
    </SettingsCard>
  );
}
