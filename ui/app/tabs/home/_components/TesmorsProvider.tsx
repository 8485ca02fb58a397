"use client";

// The signed-in user's tesmors, kept up to date by a live listener on the
// document store, plus one read at the start (and on request).
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { auth, watchAuthState, type User } from "@/shared/services/authService";
import {
  fetchTesmorsDisplayDataList,
  watchTesmorsDisplayDataList,
  type TesmorDisplayData,
} from "@/shared/services/tesmorStore";
import { HOME_TEXTS } from "../_lib/homeText";

export interface TesmorsContextValue {
  tesmors: TesmorDisplayData[];
  loading: boolean;
  error: string | null;
  refreshTesmors: () => Promise<void>;
}

const TesmorsContext = createContext<TesmorsContextValue | null>(null);

export function TesmorsProvider({ children }: { children: ReactNode }) {
  const [user, setUser] = useState<User | null>(() => auth.currentUser);
  const [tesmors, setTesmors] = useState<TesmorDisplayData[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  // Answers for an earlier user are dropped.
  const generation = useRef(0);

  useEffect(() => watchAuthState(setUser), []);

  const read = useCallback(async (who: User, mine: number) => {
    setLoading(true);
    try {
      const list = await fetchTesmorsDisplayDataList(who);
      if (generation.current !== mine) return;
      setTesmors(list);
      setError(null);
    } catch {
      if (generation.current === mine) setError(HOME_TEXTS.readFailed);
    } finally {
      if (generation.current === mine) setLoading(false);
    }
  }, []);

  useEffect(() => {
    const mine = ++generation.current;
    if (!user) {
      // eslint-disable-next-line react-hooks/set-state-in-effect
      setLoading(false);
      return;
    }
    const stop = watchTesmorsDisplayDataList(
      user.uid,
      (list) => {
        if (generation.current !== mine) return;
        setTesmors(list);
        setLoading(false);
      },
      () => {
        if (generation.current !== mine) return;
        setError(HOME_TEXTS.listenFailed);
        setLoading(false);
      },
    );
    void read(user, mine);
    return () => {
      generation.current += 1;
      stop();
    };
  }, [user, read]);

  const refreshTesmors = useCallback(async () => {
    if (user) await read(user, generation.current);
  }, [user, read]);

  const value = useMemo(() => ({ tesmors, loading, error, refreshTesmors }), [tesmors, loading, error, refreshTesmors]);
  return <TesmorsContext.Provider value={value}>{children}</TesmorsContext.Provider>;
}

export function useTesmors(): TesmorsContextValue {
  const context = useContext(TesmorsContext);
  if (!context) throw new Error(HOME_TEXTS.tesmorsContextMissing);
  return context;
}
