"use client";

import { createContext, useContext, type ReactNode } from "react";
import { useRecordingState, type RecordingState } from "@/shared/hooks/useRecordingState";

export const RECORDING_CONTEXT_MISSING = "useRecordingContext must be used within a RecordingProvider";

const RecordingContext = createContext<RecordingState | null>(null);

/** One recording-state instance for the whole page tree of a window. */
export function RecordingProvider({ children }: { children: ReactNode }) {
  const state = useRecordingState();
  return <RecordingContext.Provider value={state}>{children}</RecordingContext.Provider>;
}

export function useRecordingContext(): RecordingState {
  const value = useContext(RecordingContext);
  if (!value) throw new Error(RECORDING_CONTEXT_MISSING);
  return value;
}
