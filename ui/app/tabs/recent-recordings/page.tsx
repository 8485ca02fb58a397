"use client";

import { useRouter } from "next/navigation";
import { useEffect, useState } from "react";
import { convertFileSrc, listRecordings } from "@/shared/appshell/host";
import { ClockIcon } from "@/shared/components/icons/icons";
import { Spinner } from "@/shared/components/ui/spinner";
import { LOGIN_ROUTE } from "@/shared/config/routes";
import { errorMessage } from "@/shared/lib/errors";
import { useAuth } from "@/shared/providers/AuthProvider";
import { RecordingRow } from "./_components/RecordingRow";
import { RECORDINGS_TEXTS, toRecordingRows, type RecordingRow as Row } from "./_lib/recordings";

/** The merged recordings in the app's data folder, each playable from disk. */
export default function RecentRecordingsPage() {
  const { user, loading: authLoading } = useAuth();
  const router = useRouter();
  const [rows, setRows] = useState<Row[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [openId, setOpenId] = useState<string | null>(null);

  useEffect(() => {
    if (!authLoading && !user) router.push(LOGIN_ROUTE);
  }, [authLoading, user, router]);

  useEffect(() => {
    if (!user) return;
    let current = true;
    void (async () => {
      setError(null);
      setLoading(true);
      try {
        let answer: unknown;
        try {
          answer = await listRecordings();
        } catch (hostError) {
          // The host rejects with a bare text; the user gets the general message.
          console.error(RECORDINGS_TEXTS.log, hostError);
          if (current) setError(RECORDINGS_TEXTS.listFailed);
          return;
        }
        try {
          const next = toRecordingRows(answer, convertFileSrc);
          if (current) setRows(next);
        } catch (entryError) {
          console.error(RECORDINGS_TEXTS.log, entryError);
          if (current) {
            setError(errorMessage(entryError, RECORDINGS_TEXTS.listFailed));
          }
        }
      } finally {
        if (current) setLoading(false);
      }
    })();
    return () => {
      current = false;
    };
  }, [user]);

  if (!user) return null;

  return (
    <div className="mx-auto max-w-3xl px-6 py-8">
      <h1 className="mb-6 text-2xl font-semibold text-gray-900">{RECORDINGS_TEXTS.heading}</h1>
      {error && (
        <div role="alert" className="mb-4 rounded-md border border-red-200 bg-red-50 p-4 text-sm text-red-700">
          {error}
        </div>
      )}
      {loading ? (
        <div className="flex justify-center py-8">
          <Spinner size="large" />
        </div>
      ) : rows.length === 0 ? (
        <div className="flex flex-col items-center py-12 text-center text-gray-500">
          <ClockIcon className="mb-4 h-12 w-12 text-gray-300" />
          <p className="text-base font-medium text-gray-700">{RECORDINGS_TEXTS.empty}</p>
          <p className="mt-1 text-sm">{RECORDINGS_TEXTS.emptyHint}</p>
        </div>
      ) : (
        <ul className="space-y-4">
          {rows.map((row) => (
            <RecordingRow
              key={row.id}
              row={row}
              playerOpen={openId === row.id}
              onOpenPlayer={() => setOpenId(row.id)}
              onClosePlayer={() => setOpenId(null)}
            />
          ))}
        </ul>
      )}
    </div>
  );
}
