"use client";

import { Button } from "@/shared/components/ui/button";
import { errorMessage } from "@/shared/lib/errors";
import { ERROR_TEXTS } from "./errorText";

/** Heading, message and retry button shown by the error boundaries. */
export function ErrorContent({ error, reset }: { error: Error; reset: () => void }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4 text-center">
      <h2 className="text-2xl font-bold text-red-600">{ERROR_TEXTS.heading}</h2>
      <p>{errorMessage(error, ERROR_TEXTS.fallbackMessage)}</p>
      <Button onClick={() => reset()} className="bg-blue-600 text-white hover:bg-blue-700">
        {ERROR_TEXTS.retry}
      </Button>
    </div>
  );
}
