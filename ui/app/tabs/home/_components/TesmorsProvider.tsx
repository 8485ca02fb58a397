"use client";

// The signed-in user's tesmors, kept up to date by a live listener on the
// document store, plus one read at the start (and on request).
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { auth, watchAuthState, type User } from "@/shared/services/authService";
import {
  fetchTesmorsDisplayDataList,
  watchTesmorsDisplayDataList,
  type TesmorDisplayData,
} from "@/shared/services/tesmorStore";
import { HOME_TEXTS } from "../_lib/homeText";
import { keepLastList, readLastList } from "../_lib/lastList";
import { initialTesmorsState, tesmorsReducer } from "../_lib/tesmorsState";

export interface TesmorsContextValue {
  tesmors: TesmorDisplayData[];
  loading: boolean;
  error: string | null;
  /** The store is out of reach and nothing could be read yet. */
  waiting: boolean;
  refreshTesmors: () => Promise<void>;
}

const TesmorsContext = createContext<TesmorsContextValue | null>(null);

// The store's code for a request that did not reach it.
const isUnavailable = (error: unknown) => (error as { code?: unknown } | null)?.code === "unavailable";

export function TesmorsProvider({ children }: { children: ReactNode }) {
  const [user, setUser] = useState<User | null>(() => auth.currentUser);
  const [state, dispatch] = useReducer(tesmorsReducer, initialTesmorsState);
  const snapshots = useRef(0);
  useEffect(() => {
    snapshots.current = state.snapshots;
  }, [state.snapshots]);
  // Answers for an earlier user are dropped.
  const generation = useRef(0);
  const uid = user?.uid ?? null;

  useEffect(() => watchAuthState(setUser), []);

  const read = useCallback(async (who: User, mine: number) => {
    const snapshotsAtStart = snapshots.current;
    dispatch({ type: "readStarted" });
    try {
      const list = await fetchTesmorsDisplayDataList(who);
      if (generation.current === mine) dispatch({ type: "readAnswered", tesmors: list, snapshotsAtStart });
    } catch (error) {
      if (generation.current === mine) {
        dispatch({ type: "readFailed", snapshotsAtStart, unavailable: isUnavailable(error) });
      }
    }
  }, []);

  const userRef = useRef(user);
  useEffect(() => {
    userRef.current = user;
  }, [user]);

  useEffect(() => {
    const mine = ++generation.current;
    const who = userRef.current;
    if (!uid || !who) {
      dispatch({ type: "signedOut" });
      return;
    }
    dispatch({ type: "user", lastList: readLastList(uid) });
    snapshots.current = 0;
    const stop = watchTesmorsDisplayDataList(
      uid,
      (list, fromCache) => {
        if (generation.current === mine) dispatch({ type: "snapshot", tesmors: list, fromCache });
      },
      () => {
        if (generation.current === mine) dispatch({ type: "listenFailed" });
      },
    );
    void read(who, mine);
    return () => {
      generation.current += 1;
      stop();
    };
  }, [uid, read]);

  const refreshTesmors = useCallback(async () => {
    if (userRef.current) await read(userRef.current, generation.current);
  }, [read]);

  // What the store answered is kept for the next start.
  const { tesmors, loading, error, waiting, confirmed } = state;
  useEffect(() => {
    if (uid && confirmed) keepLastList(uid, tesmors);
  }, [uid, confirmed, tesmors]);

  const value = useMemo(
    () => ({ tesmors, loading, error, waiting, refreshTesmors }),
    [tesmors, loading, error, waiting, refreshTesmors],
  );
  return <TesmorsContext.Provider value={value}>{children}</TesmorsContext.Provider>;
}

export function useTesmors(): TesmorsContextValue {
  const context = useContext(TesmorsContext);
  if (!context) throw new Error(HOME_TEXTS.tesmorsContextMissing);
  return context;
}
