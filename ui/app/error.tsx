"use client";

import { useEffect } from "react";
import { ErrorContent } from "@/shared/components/frame/ErrorContent";
import { CONTENT_FRAME_CLASS, WINDOW_FRAME_CLASS } from "@/shared/components/frame/frameClasses";
import { GenericTitleBar } from "@/shared/components/titlebar/GenericTitleBar";

export default function ErrorPage({ error, reset }: { error: Error & { digest?: string }; reset: () => void }) {
  useEffect(() => {
    console.error(error);
  }, [error]);

  return (
    <div className={WINDOW_FRAME_CLASS}>
      <GenericTitleBar />
      <div className={CONTENT_FRAME_CLASS}>
        <ErrorContent error={error} reset={reset} />
      </div>
    </div>
  );
}
