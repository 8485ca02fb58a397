"use client";

import { useEffect, useRef } from "react";
import { currentWindowLabel } from "@/shared/appshell/host";
import { useAuth } from "@/shared/providers/AuthProvider";
import { resendKeptWrites } from "@/shared/services/tesmorStore";

/** The window that sends again what earlier pages kept; one is enough, and it is always there. */
const SENDING_WINDOW = "main";

/**
 * Sends again, once per page load and signed-in user, the document writes that
 * earlier pages kept on this machine and the store has not yet acknowledged.
 */
export function KeptWritesSender() {
  const { user } = useAuth();
  const sentFor = useRef<string | null>(null);
  useEffect(() => {
    if (!user || sentFor.current === user.uid || currentWindowLabel() !== SENDING_WINDOW) return;
    sentFor.current = user.uid;
    try {
      resendKeptWrites(user);
    } catch (error) {
      console.error("Failed to send the kept writes:", error);
    }
  }, [user]);
  return null;
}
