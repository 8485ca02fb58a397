// Feedback the user sends from the app, one document each. It is kept on this machine first
// (keptWrites) and answers once kept: feedback given offline goes out when the store answers,
// after a restart too.
import type { User } from "firebase/auth";
import { collection, doc, serverTimestamp } from "firebase/firestore";
import { APP_VERSION } from "@/shared/config/build";
import { db } from "./firebaseApp";
import { keepWrites } from "./keptWrites";
import { signedInUser, TAG } from "./tesmorRefs";

export interface FeedbackTesmorDetails {
  id?: string;
  title?: string;
}

/** Rejects when there is no user or the feedback could not be kept (NotKeptError; it is sent all the same). */
export async function submitFeedback(
  feedbackText: string,
  tesmorDetails?: FeedbackTesmorDetails | null,
  tesmorsText?: string,
  user?: User | null,
): Promise<void> {
  try {
    const current = signedInUser(user);
    // The id is chosen here, so a write sent again lands on the same document.
    const { id } = doc(collection(db, "feedback"));
    keepWrites(current, [
      {
        path: `feedback/${id}`,
        op: "set",
        fields: {
          userEmail: current.email || "unknown",
          userId: current.uid,
          tesmorsId: tesmorDetails?.id || "",
          tesmorTitle: tesmorDetails?.title || "",
          timestamp: serverTimestamp(),
          feedbackText,
          tesmorsText: tesmorsText || "",
          version: APP_VERSION,
          platform: "desktop",
          browserInfo: navigator.userAgent,
        },
      },
    ]);
  } catch (error) {
    console.error(`${TAG} Error submitting feedback:`, error);
    throw error;
  }
}
