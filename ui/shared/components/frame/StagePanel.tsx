import type { ReactNode } from "react";
import { CheckCircleIcon } from "@/shared/components/icons/icons";
import { XIcon } from "@/shared/components/icons/XIcon";
import { Spinner } from "@/shared/components/ui/spinner";

export type Stage = "processing" | "success" | "error";

/**
 * A centred card with a heading and the mark of its stage: spinner, green check or red cross.
 * The page's frame comes from around it.
 */
export function StagePanel({ stage, heading, children }: { stage: Stage; heading: string; children: ReactNode }) {
  return (
    <div className="flex h-full items-center justify-center bg-gray-50 p-6">
      <div className="w-full max-w-md rounded-xl border border-gray-200 bg-white p-8 text-center shadow-sm">
        <h1 className="mb-6 text-2xl font-semibold text-gray-800">{heading}</h1>
        <div className="mb-4 flex justify-center">
          {stage === "processing" && <Spinner size="large" />}
          {stage === "success" && <CheckCircleIcon data-testid="stage-success" className="h-12 w-12 text-green-500" />}
          {stage === "error" && (
            <span data-testid="stage-error" className="rounded-full bg-red-100 p-2 text-red-600">
              <XIcon className="h-8 w-8" />
            </span>
          )}
        </div>
        <div className="space-y-2 text-gray-600">{children}</div>
      </div>
    </div>
  );
}

export const STAGE_BUTTON = "mt-4 rounded-lg bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-700";
