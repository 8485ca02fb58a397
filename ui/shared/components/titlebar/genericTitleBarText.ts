// Texts of the title bar.

export const BACK_LABEL = "Back";
export const UPDATE_LABEL = "Update";
export const EXIT_CONFIRM_TITLE = "Are you sure you want to exit?";
export const EXIT_CONFIRM_TEXT = "Doing so will discard any unsaved changes.";
export const EXIT_CANCEL = "Cancel";
export const EXIT_CONTINUE = "Continue";
export const UPDATE_BLOCKED = "Please finish recording before updating";
export const UPDATE_BLOCKED_DETAIL = "Updating while recording may cause data loss.";
