"use client";

import { useEffect } from "react";
import { ErrorContent } from "@/shared/components/frame/ErrorContent";
import { GenericTitleBar } from "@/shared/components/titlebar/GenericTitleBar";

export default function ErrorPage({ error, reset }: { error: Error & { digest?: string }; reset: () => void }) {
  useEffect(() => {
    console.error(error);
  }, [error]);

  return (
    <GenericTitleBar>
      <ErrorContent error={error} reset={reset} />
    </GenericTitleBar>
  );
}
