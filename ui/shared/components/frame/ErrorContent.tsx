"use client";

import { Button } from "@/shared/components/ui/button";
import { errorMessage } from "@/shared/lib/errors";

export const ERROR_FALLBACK_MESSAGE = "An unexpected error occurred";

/** Heading, message and retry button shown by the error boundaries. */
export function ErrorContent({ error, reset }: { error: Error; reset: () => void }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4 text-center">
      <h2 className="text-2xl font-bold text-red-600">Something went wrong!</h2>
      <p>{errorMessage(error, ERROR_FALLBACK_MESSAGE)}</p>
      <Button onClick={() => reset()} className="bg-blue-600 text-white hover:bg-blue-700">
        Try again
      </Button>
    </div>
  );
}
