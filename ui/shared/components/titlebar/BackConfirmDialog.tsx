"use client";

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
import { EXIT_CANCEL, EXIT_CONFIRM_TEXT, EXIT_CONFIRM_TITLE, EXIT_CONTINUE } from "./genericTitleBarText";

export interface BackConfirmDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onContinue: () => void;
}

/** Asked before Back on pages whose unsaved changes it would discard. */
export function BackConfirmDialog({ open, onOpenChange, onContinue }: BackConfirmDialogProps) {
  return (
    <AlertDialog open={open} onOpenChange={onOpenChange}>
      <AlertDialogContent className="bg-white">
        <AlertDialogHeader>
          <AlertDialogTitle className="text-gray-900">{EXIT_CONFIRM_TITLE}</AlertDialogTitle>
          <AlertDialogDescription className="text-gray-500">{EXIT_CONFIRM_TEXT}</AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogCancel className="bg-white text-gray-900 hover:bg-gray-100">{EXIT_CANCEL}</AlertDialogCancel>
          <AlertDialogAction className="bg-blue-600 text-white hover:bg-blue-700" onClick={onContinue}>
            {EXIT_CONTINUE}
          </AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
