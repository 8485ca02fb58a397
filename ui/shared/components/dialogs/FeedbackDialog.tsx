"use client";

import { useEffect, useState } from "react";
import { QuestionCircleIcon } from "@/shared/components/icons/icons";
import { Button } from "@/shared/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  DialogTrigger,
} from "@/shared/components/ui/dialog";
import { toast } from "@/shared/components/ui/toast";
import { cn } from "@/shared/lib/utils";
import { useAuth } from "@/shared/providers/AuthProvider";
import { AnalyticsEvent, AnalyticsProperty, trackEvent } from "@/shared/services/analytics";
import { submitFeedback, type FeedbackTesmorDetails } from "@/shared/services/tesmorStore";
import { FEEDBACK_TEXTS, ownedDescription, ownTriggerDescription, submittedMessage } from "./feedbackText";
import { Textarea } from "./Textarea";

export type FeedbackContext = "general" | "settings" | "tesmor_feedback";

export interface FeedbackDialogProps {
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  /** Called after a successful submit. */
  onClose?: () => void;
  initialFeedback?: string;
  context?: FeedbackContext;
  tesmorDetails?: FeedbackTesmorDetails;
  triggerClassName?: string;
}

export function FeedbackDialog({
  open,
  onOpenChange,
  onClose,
  initialFeedback = "",
  context = "general",
  tesmorDetails,
  triggerClassName,
}: FeedbackDialogProps) {
  const { user } = useAuth();
  const email = user?.email;
  const ownsOpen = open !== undefined;
  const [ownOpen, setOwnOpen] = useState(false);
  const isOpen = ownsOpen ? open : ownOpen;
  const [text, setText] = useState(initialFeedback);
  const [submitting, setSubmitting] = useState(false);

  // A new prefill from the caller replaces what is typed.
  const [prefill, setPrefill] = useState(initialFeedback);
  if (prefill !== initialFeedback) {
    setPrefill(initialFeedback);
    setText(initialFeedback);
  }

  useEffect(() => {
    if (isOpen && context === "settings") {
      trackEvent(AnalyticsEvent.SUPPORT_BUTTON_CLICKED, { [AnalyticsProperty.SOURCE]: "settings_page" });
    }
  }, [isOpen, context]);

  const setOpen = (value: boolean) => {
    if (!ownsOpen) setOwnOpen(value);
    onOpenChange?.(value);
  };

  const submit = async () => {
    if (submitting) return;
    if (!text.trim()) {
      toast.error(FEEDBACK_TEXTS.blank);
      return;
    }
    trackEvent(AnalyticsEvent.SUPPORT_DIALOG_SUBMITTED, {
      context,
      feedback_length: text.length,
      ...(tesmorDetails
        ? { [AnalyticsProperty.TESMOR_ID]: tesmorDetails.id, [AnalyticsProperty.TESMOR_TITLE]: tesmorDetails.title }
        : {}),
    });
    setSubmitting(true);
    try {
      await submitFeedback(text, tesmorDetails ?? null, "", user);
      toast.success(submittedMessage(email));
      setText("");
      setOpen(false);
      onClose?.();
    } catch (error) {
      console.error(FEEDBACK_TEXTS.log, error);
      toast.error(FEEDBACK_TEXTS.failed);
    } finally {
      setSubmitting(false);
    }
  };

  const description =
    context === "tesmor_feedback"
      ? FEEDBACK_TEXTS.apology
      : ownsOpen
        ? ownedDescription(email)
        : ownTriggerDescription(email);

  return (
    <Dialog open={isOpen} onOpenChange={setOpen}>
      {!ownsOpen && (
        <DialogTrigger asChild>
          <Button
            variant="outline"
            className={cn(
              triggerClassName ?? "border-gray-300 bg-white text-blue-600 hover:bg-blue-50 hover:text-blue-800",
            )}
          >
            <QuestionCircleIcon className="h-4 w-4" />
            {FEEDBACK_TEXTS.trigger}
          </Button>
        </DialogTrigger>
      )}
      <DialogContent className="bg-white sm:max-w-[425px]">
        <DialogHeader>
          <DialogTitle>{FEEDBACK_TEXTS.title}</DialogTitle>
          <DialogDescription className="text-gray-600">{description}</DialogDescription>
        </DialogHeader>
        <Textarea
          id="feedback"
          placeholder={FEEDBACK_TEXTS.placeholder}
          value={text}
          onChange={(event) => setText(event.target.value)}
          className="min-h-[150px] border-gray-300 select-text"
        />
        <DialogFooter>
          <Button variant="outline" className="border-gray-300 bg-white" onClick={() => setOpen(false)}>
            {FEEDBACK_TEXTS.cancel}
          </Button>
          <Button
            className="bg-accent text-white hover:bg-blue-700"
            onClick={() => void submit()}
            disabled={submitting}
          >
            {FEEDBACK_TEXTS.submit}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
