"use client";

import { useEffect } from "react";
import { isDesktop, listen, LOG_EVENT, type LogRecord } from "@/shared/appshell/host";

// Terminal colour codes of the host's records.
const ANSI_CODES = /\u001b\[[0-9;]*m/g;

/** Writes one of the host's log records to the page console at its level. */
export function mirrorLogRecord(record: LogRecord | null | undefined): void {
  if (!record || typeof record.message !== "string") return;
  const message = record.message.replace(ANSI_CODES, "");
  const write =
    { 1: console.log, 2: console.debug, 3: console.info, 4: console.warn, 5: console.error }[record.level] ??
    console.log;
  write.call(console, message);
}

/** Desktop only: the host's log records appear in the page console while mounted. */
export function useHostLogMirror(): void {
  useEffect(() => {
    if (!isDesktop()) return;
    let active = true;
    let stop: (() => void) | undefined;
    listen<LogRecord>(LOG_EVENT, (event) => mirrorLogRecord(event.payload)).then(
      (unlisten) => (active ? (stop = unlisten) : unlisten()),
      (error) => console.error(`[AUTH] Could not listen to ${LOG_EVENT}:`, error),
    );
    return () => {
      active = false;
      stop?.();
    };
  }, []);
}
