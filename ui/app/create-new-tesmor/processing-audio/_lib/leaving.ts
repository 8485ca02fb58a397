// Leaving the processing page: Cancel and Exit drop the tesmor; the title bar's
// back leaves the meeting kept, to be processed in the background. Each leaves by
// a full load, which unmounts nothing, so the processing flag is cleared here.
import { ENTRY_ROUTE, HOME_ROUTE } from "@/shared/config/routes";
import { browserLocation } from "@/shared/lib/location";
import { AnalyticsEvent, AnalyticsProperty, trackEvent } from "@/shared/services/analytics";
import { deleteTesmorDocuments } from "@/shared/services/tesmorStore";
import type { RecordingData } from "@/shared/storage/keys";
import { stepName } from "@/shared/processing/processing";
import type { SignedInUser } from "@/shared/processing/processingRun";
import { removeHandOverRecordsOf, removeKeptMeeting } from "@/shared/storage/handOver";

export type LeaveReason = "cancel" | "exit";

export interface Leaving {
  record: RecordingData | null;
  step: number;
  hasError: boolean;
  user: SignedInUser;
  stopProcessing: () => void;
}

/** Cancel (with its analytics event) or Exit: deletes the tesmor's documents and goes to "/". */
export async function leaveProcessing(reason: LeaveReason, leaving: Leaving): Promise<void> {
  const { record, user } = leaving;
  if (reason === "cancel" && record) {
    trackEvent(AnalyticsEvent.PROCESSING_CANCELLED, {
      [AnalyticsProperty.TESMOR_ID]: record.tesmorId,
      [AnalyticsProperty.TESMOR_TITLE]: record.title,
      current_step: stepName(leaving.step),
      has_error: leaving.hasError,
    });
  }
  if (user && record?.tesmorId) {
    try {
      await deleteTesmorDocuments(record.tesmorId, user);
      console.log("Successfully deleted Firestore data for tesmor:", record.tesmorId);
    } catch (failure) {
      console.error("Error deleting Firestore data:", failure);
    }
  }
  if (record?.tesmorId) removeKeptMeeting(record.tesmorId);
  removeHandOverRecordsOf(record);
  leaving.stopProcessing();
  browserLocation.replace(ENTRY_ROUTE);
}

/** The title bar's back: the meeting stays kept and the user goes home. */
export function leaveOnBack(stopProcessing: () => void, push: (route: string) => void): void {
  stopProcessing();
  browserLocation.replace(ENTRY_ROUTE);
  push(HOME_ROUTE);
}
