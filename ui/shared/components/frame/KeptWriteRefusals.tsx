"use client";

import { useEffect } from "react";
import { toast } from "@/shared/components/ui/toast";
import { setKeptWriteRefusalFallback, type KeptWriteRefusal } from "@/shared/services/tesmorStore";
import { REFUSAL_TEXTS, REFUSAL_TOAST_MS, refusalMessage } from "./refusalText";

/** Shows a refused change in the user's own words. */
export function showRefusal(refusal: KeptWriteRefusal, onScreen: boolean): void {
  const { title, description } = refusalMessage(refusal, onScreen);
  toast.error(title, {
    description,
    duration: REFUSAL_TOAST_MS,
    action: { label: REFUSAL_TEXTS.dismiss, onClick: () => {} },
  });
}

/**
 * Tells of a change the store refused when no screen that shows it is there to (it was sent
 * again after its page had gone, at a later start): on whatever page this window shows.
 */
export function KeptWriteRefusals() {
  useEffect(() => {
    setKeptWriteRefusalFallback((refusal) => showRefusal(refusal, false));
    return () => setKeptWriteRefusalFallback(null);
  }, []);
  return null;
}
