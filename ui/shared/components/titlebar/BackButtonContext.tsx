"use client";

import { createContext, useContext, useMemo, useState, type ReactNode } from "react";

export interface BackButtonContextValue {
  showBackButton: boolean;
  setShowBackButton: (value: boolean) => void;
  /** Going back asks for confirmation first. */
  showBackButtonWithAlertDialog: boolean;
  setShowBackButtonWithAlertDialog: (value: boolean) => void;
}

const noop = () => {};

// Read without a provider: a back button, no confirmation, setters that do nothing.
export const BackButtonContext = createContext<BackButtonContextValue>({
  showBackButton: true,
  setShowBackButton: noop,
  showBackButtonWithAlertDialog: false,
  setShowBackButtonWithAlertDialog: noop,
});

export function BackButtonProvider({ children }: { children: ReactNode }) {
  const [showBackButton, setShowBackButton] = useState(false);
  const [showBackButtonWithAlertDialog, setShowBackButtonWithAlertDialog] = useState(false);
  const value = useMemo(
    () => ({ showBackButton, setShowBackButton, showBackButtonWithAlertDialog, setShowBackButtonWithAlertDialog }),
    [showBackButton, showBackButtonWithAlertDialog],
  );
  return <BackButtonContext.Provider value={value}>{children}</BackButtonContext.Provider>;
}

export function useBackButton(): BackButtonContextValue {
  return useContext(BackButtonContext);
}
