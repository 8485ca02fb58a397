"use client";

import { useEffect, useRef, useState } from "react";
import { FeedbackDialog } from "@/shared/components/dialogs/FeedbackDialog";
import { AnalyticsEvent, AnalyticsProperty, trackEvent } from "@/shared/services/analytics";
import { RATING_TEXTS, THANKS_MS } from "../_lib/detailText";

export interface RatingStripProps {
  tesmorId: string;
  /** The name as loaded. */
  tesmorName: string;
}

/** Asks once per tab whether the generated notes were good; a thumbs down opens the feedback form. */
export function RatingStrip({ tesmorId, tesmorName }: RatingStripProps) {
  const [rated, setRated] = useState(false);
  const [thanksShown, setThanksShown] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const thanksTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (thanksTimer.current !== null) clearTimeout(thanksTimer.current);
    },
    [],
  );

  const showThanks = () => {
    setThanksShown(true);
    if (thanksTimer.current !== null) clearTimeout(thanksTimer.current);
    thanksTimer.current = setTimeout(() => setThanksShown(false), THANKS_MS);
  };

  const properties = { [AnalyticsProperty.TESMOR_ID]: tesmorId, [AnalyticsProperty.TESMOR_TITLE]: tesmorName };
  const thumbsUp = () => {
    trackEvent(AnalyticsEvent.TESMORS_THUMBS_UP, properties);
    setRated(true);
    showThanks();
  };
  const thumbsDown = () => {
    trackEvent(AnalyticsEvent.TESMORS_THUMBS_DOWN, properties);
    setRated(true);
    setDialogOpen(true);
  };

  if (rated && !thanksShown && !dialogOpen) return null;

  return (
    <div className="pointer-events-none sticky bottom-3 flex justify-center">
      <div
        data-rating-strip=""
        className="pointer-events-auto flex items-center gap-2 rounded-full border border-gray-200 bg-white px-4 py-1.5 text-sm text-gray-600 shadow-sm"
      >
        {thanksShown ? (
          <span>{RATING_TEXTS.thanks}</span>
        ) : (
          <>
            <span>{RATING_TEXTS.question}</span>
            <button
              type="button"
              aria-label={RATING_TEXTS.thumbsUp}
              onClick={thumbsUp}
              className="rounded-full px-1 text-base hover:bg-gray-100"
            >
              {RATING_TEXTS.thumbsUpEmoji}
            </button>
            <button
              type="button"
              aria-label={RATING_TEXTS.thumbsDown}
              onClick={thumbsDown}
              className="rounded-full px-1 text-base hover:bg-gray-100"
            >
              {RATING_TEXTS.thumbsDownEmoji}
            </button>
          </>
        )}
      </div>
      <FeedbackDialog
        open={dialogOpen}
        onOpenChange={setDialogOpen}
        onClose={showThanks}
        initialFeedback={`${RATING_TEXTS.feedbackPrefix}${tesmorName}`}
        context="tesmor_feedback"
        tesmorDetails={{ id: tesmorId, title: tesmorName }}
      />
    </div>
  );
}
