"use client";

import "@fontsource-variable/inter";
import "./globals.css";

import { useEffect } from "react";
import { ErrorContent } from "@/shared/components/frame/ErrorContent";

// Replaces the root layout when the layout itself fails.
export default function GlobalError({ error, reset }: { error: Error & { digest?: string }; reset: () => void }) {
  useEffect(() => {
    console.error(error);
  }, [error]);

  return (
    <html lang="en">
      <body className="font-inter bg-gray-900 text-white">
        <ErrorContent error={error} reset={reset} />
      </body>
    </html>
  );
}
