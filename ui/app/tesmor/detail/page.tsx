"use client";

import { Suspense } from "react";
import { Spinner } from "@/shared/components/ui/spinner";
import { TesmorDetailPage } from "./_components/TesmorDetailPage";
import { DETAIL_TEXTS } from "./_lib/detailText";

export default function Page() {
  return (
    <Suspense
      fallback={
        <div className="flex h-screen flex-col items-center justify-center gap-4">
          <Spinner size="large" />
          <p className="text-gray-600">{DETAIL_TEXTS.suspenseLoading}</p>
        </div>
      }
    >
      <TesmorDetailPage />
    </Suspense>
  );
}
