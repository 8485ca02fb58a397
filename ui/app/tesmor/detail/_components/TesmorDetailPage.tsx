"use client";

import dynamic from "next/dynamic";
import { useSearchParams } from "next/navigation";
import { useEffect, useRef, useState } from "react";
import { Button } from "@/shared/components/ui/button";
import { Spinner } from "@/shared/components/ui/spinner";
import { auth, watchAuthState, type User } from "@/shared/services/authService";
import { fetchTesmorAllData, keptWritesFor, TesmorReadError, type TesmorAllData } from "@/shared/services/tesmorStore";
import { DETAIL_TEXTS, READ_RETRY_DELAYS_MS, readRefusedText } from "../_lib/detailText";
import { useRefusalToasts } from "../_hooks/useRefusalToasts";
import { withKeptWrites } from "../_lib/keptWrites";
import { DetailFrame } from "./DetailFrame";
import { WaitFrame } from "./WaitFrame";

// Its own bundle, fetched the first time a tesmor is shown; nothing stands in while it loads.
const TesmorDetailView = dynamic(() => import("./TesmorDetailView"), { ssr: false, loading: () => null });

const goBack = () => window.history.back();

function GoBack() {
  return (
    <Button variant="outline" className="mt-4 border-gray-300 bg-white" onClick={goBack}>
      {DETAIL_TEXTS.goBack}
    </Button>
  );
}

/** Loads one tesmor by the `id` of the address and frames it. */
export function TesmorDetailPage() {
  const id = useSearchParams().get("id");
  const [user, setUser] = useState<User | null>(() => auth.currentUser);
  const [loading, setLoading] = useState(true);
  // The store did not answer: the page keeps trying and says it waits.
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [data, setData] = useState<TesmorAllData | null>(null);
  const userRef = useRef(user);
  useEffect(() => {
    userRef.current = user;
  }, [user]);
  const uid = user?.uid ?? null;

  useEffect(() => watchAuthState(setUser), []);
  useRefusalToasts(uid, id);

  useEffect(() => {
    let current = true;
    let wait: ReturnType<typeof setTimeout> | undefined;
    const pause = (ms: number) => new Promise<void>((resolve) => (wait = setTimeout(resolve, ms)));
    void (async () => {
      if (!id) {
        setError(DETAIL_TEXTS.noId);
        setLoading(false);
        return;
      }
      setLoading(true);
      setWaiting(false);
      // No user yet (a start, or the sign-in guard's grace): wait for one rather than read nothing.
      const reader = userRef.current;
      if (!uid || !reader) return;
      try {
        // A read the store did not answer says nothing about the meeting: keep trying,
        // as a wait, until it answers (never "not found").
        let loaded: TesmorAllData;
        for (let attempt = 0; ; attempt += 1) {
          try {
            loaded = await fetchTesmorAllData(id, reader);
            break;
          } catch (readError) {
            if (!(readError instanceof TesmorReadError)) throw readError;
            if (!current) return;
            // The store will answer the same again (refused access, an invalid id): say so.
            if (readError.final) {
              console.error(DETAIL_TEXTS.loadFailedLog, readError);
              setError(readRefusedText(readError.code));
              return;
            }
            setWaiting(true);
            await pause(READ_RETRY_DELAYS_MS[Math.min(attempt, READ_RETRY_DELAYS_MS.length - 1)]);
            if (!current) return;
          }
        }
        if (!current) return;
        // What this machine holds and the store does not have yet is newer than what was read.
        setData(withKeptWrites(loaded, keptWritesFor(uid, id)));
        setError(null);
      } catch (loadError) {
        console.error(DETAIL_TEXTS.loadFailedLog, loadError);
        if (current) setError(DETAIL_TEXTS.loadFailed);
      } finally {
        if (current) {
          setLoading(false);
          setWaiting(false);
        }
      }
    })();
    return () => {
      current = false;
      clearTimeout(wait);
    };
  }, [id, uid]);

  if (loading) {
    return (
      <WaitFrame>
        <div className="flex h-full flex-col items-center justify-center gap-4">
          <Spinner size="large" />
          <p className="text-gray-600">{DETAIL_TEXTS.loading}</p>
          {waiting && <p className="text-sm text-gray-500">{DETAIL_TEXTS.waitingForStore}</p>}
        </div>
      </WaitFrame>
    );
  }

  if (!id) {
    return (
      <WaitFrame>
        <div className="flex h-full items-center justify-center p-6">
          <div role="alert" className="rounded-lg border border-amber-200 bg-amber-50 p-6 text-center text-amber-800">
            <p>{DETAIL_TEXTS.noId}</p>
            <GoBack />
          </div>
        </div>
      </WaitFrame>
    );
  }

  if (!error && data?.displayData && data.transcript && user) {
    return (
      <DetailFrame tesmorsId={id}>
        <TesmorDetailView
          tesmorData={data.displayData}
          transcriptData={data.transcript}
          tesmorsNoteText={data.notes ?? ""}
          userNotes={data.userNotes ?? { noteMD: "", noteHTML: "" }}
          user={user}
          chatMessages={data.chatMessages}
        />
      </DetailFrame>
    );
  }

  return (
    <WaitFrame>
      <div className="flex h-full items-center justify-center p-6">
        <div role="alert" className="rounded-lg border border-red-200 bg-red-50 p-6 text-center text-red-700">
          <p>{error ?? DETAIL_TEXTS.notFound}</p>
          <GoBack />
        </div>
      </div>
    </WaitFrame>
  );
}
