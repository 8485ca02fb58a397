// Deleting the account: the user's data first, then the sign-in account, then out to the
// login page. A refusal of the account deletion comes after the data is already gone; audio
// that could not be deleted keeps the account and every document.
import { toast } from "@/shared/components/ui/toast";
import { LOGIN_ROUTE } from "@/shared/config/routes";
import { browserLocation } from "@/shared/lib/location";
import { AUDIO_LEFT_BEHIND_CODE, deleteUserData } from "@/shared/services/accountDeletion";
import { AnalyticsEvent, trackEvent } from "@/shared/services/analytics";
import { auth, authErrorCode, deleteFirebaseUser } from "@/shared/services/authService";
import { AUTH_STATUS_MESSAGE_KEY } from "@/shared/storage/keys";
import { DELETE_TEXTS } from "./settingsText";

/** After a refusal that needs a recent sign-in, the user is signed out this much later. */
export const RECENT_LOGIN_SIGN_OUT_MS = 5000;

const RECENT_LOGIN_CODE = "auth/requires-recent-login";
const PERMISSION_DENIED_CODES = ["permission-denied", "firestore/permission-denied"];

const loginUrl = () => `${window.location.origin}${LOGIN_ROUTE}`;

function setLoginMessage(text: string): void {
  try {
    localStorage.setItem(AUTH_STATUS_MESSAGE_KEY, text);
  } catch (error) {
    console.error("Failed to store the login page message:", error);
  }
}

/** Runs the whole deletion; every failure ends in a toast. Never throws. */
export async function deleteAccount(signOut: () => Promise<void>): Promise<void> {
  const user = auth.currentUser;
  if (!user?.uid) {
    toast.error(DELETE_TEXTS.noUser);
    return;
  }
  try {
    trackEvent(AnalyticsEvent.DESKTOP_DELETE_ACCOUNT);
    console.log("Starting account deletion for user:", user.uid);
    await deleteUserData(user.uid);
    console.log("Deleting Firebase user...");
    await deleteFirebaseUser(user);
    console.log("Firebase user deleted successfully");
    console.log("Account deletion completed successfully");
    // Stored before anything can leave the page: the deletion has already signed the user out,
    // and the login page reads the message once, when it loads.
    setLoginMessage(DELETE_TEXTS.deleted);
    await signOut();
    browserLocation.replace(loginUrl());
  } catch (error) {
    console.error("Error in account deletion process:", error);
    const code = authErrorCode(error);
    if (code === RECENT_LOGIN_CODE) {
      setLoginMessage(DELETE_TEXTS.signInAgainMessage);
      toast.error(DELETE_TEXTS.signInAgainToast);
      setTimeout(() => {
        signOut()
          .catch((cause: unknown) => console.error("Error signing out:", cause))
          .finally(() => browserLocation.replace(loginUrl()));
      }, RECENT_LOGIN_SIGN_OUT_MS);
    } else if (code === AUDIO_LEFT_BEHIND_CODE) {
      toast.error(DELETE_TEXTS.audioLeftBehind);
    } else if (PERMISSION_DENIED_CODES.includes(code)) {
      toast.error(DELETE_TEXTS.permissionDenied);
    } else {
      toast.error(DELETE_TEXTS.failed);
    }
  }
}
