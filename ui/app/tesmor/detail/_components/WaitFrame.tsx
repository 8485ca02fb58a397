"use client";

import { useEffect, type ReactNode } from "react";
import { CreateTesmorLayout } from "@/shared/components/frame/CreateTesmorLayout";
import { useBackButton } from "@/shared/components/titlebar/BackButtonContext";

// Every state short of the meeting (a wait, an error) has the title bar's Back as its way out.
function ShowBack() {
  const { setShowBackButton } = useBackButton();
  useEffect(() => setShowBackButton(true), [setShowBackButton]);
  return null;
}

/** The frame of the recording pages, with the title bar's Back, for the page's waits and errors. */
export function WaitFrame({ children }: { children: ReactNode }) {
  return (
    <CreateTesmorLayout>
      <ShowBack />
      {children}
    </CreateTesmorLayout>
  );
}
