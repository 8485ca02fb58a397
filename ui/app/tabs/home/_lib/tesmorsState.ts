// The home list's state, as a reducer: the live listener and the one-off reads (at the
// start and on request) both feed it; the newest data wins, whichever answers last.
import type { TesmorDisplayData } from "@/shared/services/tesmorStore";
import { HOME_TEXTS } from "./homeText";

export interface TesmorsState {
  tesmors: TesmorDisplayData[];
  loading: boolean;
  error: string | null;
  /** Snapshots seen for this user; a read started before the latest one answers older data. */
  snapshots: number;
  /** The store is out of reach and nothing was read yet: a wait, not an error. */
  waiting: boolean;
  /** The store has answered for this user (a read, or a snapshot not from the cache alone). */
  confirmed: boolean;
}

export type TesmorsEvent =
  | { type: "user"; lastList: TesmorDisplayData[] | null }
  | { type: "signedOut" }
  | { type: "snapshot"; tesmors: TesmorDisplayData[]; fromCache: boolean }
  | { type: "listenFailed" }
  | { type: "readStarted" }
  | { type: "readAnswered"; tesmors: TesmorDisplayData[]; snapshotsAtStart: number }
  | { type: "readFailed"; snapshotsAtStart: number; unavailable: boolean };

export const initialTesmorsState: TesmorsState = {
  tesmors: [],
  loading: true,
  error: null,
  snapshots: 0,
  waiting: false,
  confirmed: false,
};

export function tesmorsReducer(state: TesmorsState, event: TesmorsEvent): TesmorsState {
  switch (event.type) {
    case "user":
      // Nothing of an earlier user stays on screen; this user's last list shows until the store answers.
      return event.lastList
        ? { ...initialTesmorsState, tesmors: event.lastList, loading: false }
        : { ...initialTesmorsState };
    case "signedOut":
      return { ...initialTesmorsState, loading: false };
    case "snapshot":
      // Before the store ever answered, the cache alone holds nothing read: the list shown stays.
      if (event.fromCache && !state.confirmed) return { ...state, waiting: state.tesmors.length === 0 };
      return {
        tesmors: event.tesmors,
        loading: false,
        error: null,
        snapshots: state.snapshots + 1,
        waiting: false,
        confirmed: state.confirmed || !event.fromCache,
      };
    case "listenFailed":
      return { ...state, error: HOME_TEXTS.listenFailed, loading: false, waiting: false };
    case "readStarted":
      // A list already shown stays shown while the read is under way, however long it takes.
      return { ...state, loading: state.tesmors.length === 0 };
    case "readAnswered":
      // A snapshot came in while the read was under way: it is the newer list.
      if (state.snapshots > event.snapshotsAtStart) return { ...state, loading: false };
      return { ...state, tesmors: event.tesmors, loading: false, error: null, waiting: false, confirmed: true };
    case "readFailed":
      // The live list works: the failed read changes nothing shown.
      if (state.snapshots > 0) return { ...state, loading: false };
      // Out of reach: the listener delivers once the store answers; a last list stays shown.
      if (event.unavailable)
        return { ...state, loading: state.tesmors.length === 0, waiting: state.tesmors.length === 0 };
      return { ...state, error: HOME_TEXTS.readFailed, loading: false, waiting: false };
  }
}
