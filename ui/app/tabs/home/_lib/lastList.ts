// The home list as the store last gave it, kept on this machine for the user, so that a
// start while the store is out of reach shows it rather than nothing.
import type { TesmorDisplayData } from "@/shared/services/tesmorStore";
import { LAST_TESMORS_LIST_KEY } from "@/shared/storage/keys";

interface Stored {
  uid: string;
  tesmors: Array<Omit<TesmorDisplayData, "dateCreated"> & { dateCreated: string }>;
}

export function readLastList(uid: string): TesmorDisplayData[] | null {
  try {
    const text = localStorage.getItem(LAST_TESMORS_LIST_KEY);
    if (!text) return null;
    const stored = JSON.parse(text) as Stored;
    if (stored?.uid !== uid || !Array.isArray(stored.tesmors)) return null;
    return stored.tesmors.map((tesmor) => ({ ...tesmor, dateCreated: new Date(tesmor.dateCreated) }));
  } catch (error) {
    console.error("Could not read the last tesmors list:", error);
    return null;
  }
}

export function keepLastList(uid: string, tesmors: TesmorDisplayData[]): void {
  try {
    const stored: Stored = {
      uid,
      tesmors: tesmors.map((tesmor) => ({ ...tesmor, dateCreated: tesmor.dateCreated.toISOString() })),
    };
    localStorage.setItem(LAST_TESMORS_LIST_KEY, JSON.stringify(stored));
  } catch (error) {
    // Only a convenience: the list still shows once the store answers.
    console.error("Could not keep the tesmors list:", error);
  }
}
