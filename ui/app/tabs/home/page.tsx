"use client";

import { useEffect } from "react";
import { Spinner } from "@/shared/components/ui/spinner";
import { browserLocation } from "@/shared/lib/location";
import { useAuth } from "@/shared/providers/AuthProvider";
import { CalendarProvider } from "@/shared/providers/CalendarProvider";
import { KeptMeetingsList } from "./_components/KeptMeetingsList";
import { TesmorList } from "./_components/TesmorList";
import { TesmorsProvider, useTesmors } from "./_components/TesmorsProvider";
import { UpcomingSection } from "./_components/UpcomingSection";
import { useKeptMeetings } from "./_hooks/useKeptMeetings";
import { HOME_TEXTS } from "./_lib/homeText";

function TesmorsRegion() {
  const { tesmors, loading, error, waiting } = useTesmors();
  const { user } = useAuth();
  const kept = useKeptMeetings(user?.uid ?? null);
  // A kept meeting shows once, as waiting, until it is processed.
  const keptIds = new Set(kept.map((meeting) => meeting.tesmorId));
  const listed = tesmors.filter((tesmor) => !keptIds.has(tesmor.id));
  return (
    <div>
      <KeptMeetingsList meetings={kept} />
      {loading && (
        <div className="flex flex-col items-center gap-3 py-8 text-sm text-gray-500">
          <Spinner size="medium" />
          <p>{HOME_TEXTS.loadingTesmors}</p>
          {waiting && <p>{HOME_TEXTS.waitingForStore}</p>}
        </div>
      )}
      {error && (
        <div role="alert" className="rounded-md border border-red-200 bg-red-50 p-4 text-sm text-red-700">
          {HOME_TEXTS.tesmorsError}
          {error}{" "}
          <button type="button" onClick={() => browserLocation.reload()} className="font-medium underline">
            {HOME_TEXTS.tryAgainLink}
          </button>
        </div>
      )}
      {!loading && !error && (kept.length === 0 || listed.length > 0) && <TesmorList tesmors={listed} />}
    </div>
  );
}

/** Where a signed-in user lands: upcoming meetings, then their tesmors by day. */
export default function HomePage() {
  // The rounded window shows through; no rubber-band scrolling.
  useEffect(() => {
    const { style } = document.body;
    const previous = [style.background, style.overscrollBehavior];
    style.background = "transparent";
    style.overscrollBehavior = "none";
    return () => {
      [style.background, style.overscrollBehavior] = previous;
    };
  }, []);

  return (
    <CalendarProvider>
      <TesmorsProvider>
        <main className="h-full overflow-y-auto p-6">
          <div className="mx-auto flex max-w-4xl flex-col">
            <UpcomingSection />
            <TesmorsRegion />
          </div>
        </main>
      </TesmorsProvider>
    </CalendarProvider>
  );
}
