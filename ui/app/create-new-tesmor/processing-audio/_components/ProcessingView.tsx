"use client";

import { useState } from "react";
import { CheckCircleIcon, WarningTriangleIcon } from "@/shared/components/icons/icons";
import { XIcon } from "@/shared/components/icons/XIcon";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "@/shared/components/ui/alert-dialog";
import { Button } from "@/shared/components/ui/button";
import { ENTRY_ROUTE } from "@/shared/config/routes";
import { browserLocation } from "@/shared/lib/location";
import { cn } from "@/shared/lib/utils";
import { useProcessing } from "../_hooks/useProcessing";
import { STEP_LABELS, TEXTS, stepState, type StepState } from "@/shared/processing/processing";

function StepCircle({ state }: { state: StepState }) {
  const base = "flex size-7 shrink-0 items-center justify-center rounded-full";
  if (state === "active") {
    return (
      <span className={cn(base, "relative border-2 border-blue-100")} data-state="active">
        <span className="absolute -inset-0.5 animate-spin rounded-full border-2 border-transparent border-t-blue-600" />
      </span>
    );
  }
  if (state === "completed") {
    return (
      <span className={cn(base, "bg-green-500 text-white")} role="img" aria-label={TEXTS.completedStep}>
        <svg viewBox="0 0 24 24" className="size-4" fill="none" stroke="currentColor" strokeWidth={3}>
          <path d="M5 12l5 5 9-10" />
        </svg>
      </span>
    );
  }
  if (state === "failed") {
    return (
      <span className={cn(base, "bg-red-500 text-white")} role="img" aria-label={TEXTS.failedStep}>
        <XIcon className="size-4" />
      </span>
    );
  }
  return <span className={cn(base, "border-2 border-gray-200")} data-state="pending" />;
}

const LABEL_COLOURS: Record<StepState, string> = {
  active: "text-gray-900",
  completed: "text-gray-900",
  failed: "text-red-600",
  pending: "text-gray-300",
};

interface ConfirmProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  description: string;
  keep: string;
  confirm: string;
  onConfirm: () => void;
}

function Confirm({ open, onOpenChange, title, description, keep, confirm, onConfirm }: ConfirmProps) {
  return (
    <AlertDialog open={open} onOpenChange={onOpenChange}>
      <AlertDialogContent className="bg-white">
        <AlertDialogHeader>
          <AlertDialogTitle>{title}</AlertDialogTitle>
          <AlertDialogDescription className="text-gray-600">{description}</AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogCancel className="border-gray-300 bg-white text-gray-900 hover:bg-gray-50">
            {keep}
          </AlertDialogCancel>
          <AlertDialogAction className="bg-red-600 text-white hover:bg-red-700" onClick={onConfirm}>
            {confirm}
          </AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}

export function ProcessingView({ random }: { random?: () => number }) {
  const { record, step, error, waiting, complete, canRetry, retry, leave } = useProcessing(random);
  const [cancelOpen, setCancelOpen] = useState(false);
  const [exitOpen, setExitOpen] = useState(false);
  const hasError = error !== null;

  return (
    <div className="flex h-full flex-col items-center overflow-y-auto p-6">
      <div className="flex w-full max-w-md flex-col items-center gap-4">
        <div className="size-10 rounded-full bg-blue-600" aria-hidden="true" />
        <h1 className="text-2xl font-semibold">{TEXTS.heading}</h1>
        {record && (
          <div className="text-center">
            {record.title && <p className="text-lg font-medium">{record.title}</p>}
            <p className="text-sm text-gray-500">
              {record.recordingDate} • {record.recordingDuration}
            </p>
          </div>
        )}

        {hasError && (
          <div role="alert" className="flex w-full flex-col gap-3 rounded-lg border border-red-200 bg-red-50 p-4">
            <div className="flex items-start gap-2 text-red-700">
              <WarningTriangleIcon className="mt-0.5 size-5 shrink-0" />
              <p className="text-sm">{error}</p>
            </div>
            <div className="flex justify-end gap-2">
              {error === TEXTS.noData ? (
                <Button
                  className="bg-blue-600 text-white hover:bg-blue-700"
                  onClick={() => browserLocation.replace(ENTRY_ROUTE)}
                >
                  {TEXTS.goBack}
                </Button>
              ) : (
                <>
                  <Button
                    variant="outline"
                    className="border-gray-300 bg-white text-gray-900 hover:bg-gray-50"
                    onClick={() => setCancelOpen(true)}
                  >
                    {TEXTS.cancel}
                  </Button>
                  {canRetry && (
                    <Button className="bg-blue-600 text-white hover:bg-blue-700" onClick={retry}>
                      {TEXTS.retry}
                    </Button>
                  )}
                </>
              )}
            </div>
          </div>
        )}

        {waiting && !hasError && !complete && (
          <div
            role="status"
            className="flex w-full items-start gap-2 rounded-lg border border-amber-200 bg-amber-50 p-4 text-amber-800"
          >
            <WarningTriangleIcon className="mt-0.5 size-5 shrink-0" />
            <p className="text-sm">{waiting}</p>
          </div>
        )}

        {complete && (
          <div
            role="status"
            className="flex w-full items-center gap-2 rounded-lg border border-green-200 bg-green-50 p-4 text-green-700"
          >
            <CheckCircleIcon className="size-5 shrink-0" />
            <p className="text-sm">{TEXTS.complete}</p>
          </div>
        )}

        <ol className="flex w-full flex-col gap-4 rounded-xl bg-white p-6 shadow-sm" aria-label="Processing steps">
          {STEP_LABELS.map((label, index) => {
            const state = stepState(index, step, hasError, complete);
            return (
              <li key={label} className="flex items-center gap-3" data-state={state}>
                <StepCircle state={state} />
                <span className={cn("text-sm font-medium", LABEL_COLOURS[state])}>{label}</span>
              </li>
            );
          })}
        </ol>

        {!hasError && !complete && (
          <div className="flex flex-col items-center gap-3">
            <p className="text-center text-xs text-gray-500">{TEXTS.note}</p>
            <button
              type="button"
              aria-label={TEXTS.exitLabel}
              title={TEXTS.exit}
              className="flex size-8 items-center justify-center rounded-full border border-gray-300 bg-white text-gray-600 hover:bg-gray-100"
              onClick={() => setExitOpen(true)}
            >
              <XIcon className="size-4" />
            </button>
          </div>
        )}
      </div>

      <Confirm
        open={cancelOpen}
        onOpenChange={setCancelOpen}
        title={TEXTS.cancelTitle}
        description={TEXTS.cancelDescription}
        keep={TEXTS.cancelKeep}
        confirm={TEXTS.cancelConfirm}
        onConfirm={() => void leave("cancel")}
      />
      <Confirm
        open={exitOpen}
        onOpenChange={setExitOpen}
        title={TEXTS.exitTitle}
        description={TEXTS.exitDescription}
        keep={TEXTS.exitKeep}
        confirm={TEXTS.exitConfirm}
        onConfirm={() => void leave("exit")}
      />
    </div>
  );
}
