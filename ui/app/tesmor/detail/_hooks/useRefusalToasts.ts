import { useEffect } from "react";
import { showRefusal } from "@/shared/components/frame/KeptWriteRefusals";
import { onKeptWriteRefused } from "@/shared/services/tesmorStore";

/**
 * Tells, on this page, of the changes to its tesmor (and feedback about it) that the store
 * refused for good: they are dropped, while the page still shows what was entered.
 */
export function useRefusalToasts(uid: string | null, tesmorId: string | null): void {
  useEffect(() => {
    if (!uid || !tesmorId) return;
    const base = `users/${uid}/tesmors/${tesmorId}`;
    return onKeptWriteRefused((refusal) => {
      const ours = refusal.changes.some(
        ({ path, fields }) =>
          path === base ||
          path.startsWith(`${base}/`) ||
          (path.startsWith("feedback/") && fields?.tesmorsId === tesmorId),
      );
      if (ours) showRefusal(refusal, true);
      return ours;
    });
  }, [uid, tesmorId]);
}
