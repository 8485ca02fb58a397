// Feedback the user sends from the app, one document each.
import type { User } from "firebase/auth";
import { addDoc, collection, serverTimestamp } from "firebase/firestore";
import { APP_VERSION } from "@/shared/config/build";
import { db } from "./firebaseApp";
import { signedInUser, TAG } from "./tesmorRefs";

export interface FeedbackTesmorDetails {
  id?: string;
  title?: string;
}

export async function submitFeedback(
  feedbackText: string,
  tesmorDetails?: FeedbackTesmorDetails | null,
  tesmorsText?: string,
  user?: User | null,
): Promise<void> {
  try {
    const current = signedInUser(user);
    await addDoc(collection(db, "feedback"), {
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
    });
  } catch (error) {
    console.error(`${TAG} Error submitting feedback:`, error);
    throw error;
  }
}
