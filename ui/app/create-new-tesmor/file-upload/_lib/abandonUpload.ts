// An upload the user left before it was handed over: its document, written in the meantime,
// goes again, so no tesmor is left that nothing will ever process.
import type { User } from "@/shared/services/authService";
import { deleteTesmorDocuments } from "@/shared/services/tesmorStore";

export async function abandonUpload(tesmorId: string, user: User): Promise<void> {
  try {
    await deleteTesmorDocuments(tesmorId, user);
    console.log("[UPLOAD] Left before the upload was handed over; its document is removed");
  } catch (error) {
    console.error("[UPLOAD] Could not remove the document of an upload that was left:", error);
  }
}
