"use client";

import { AudioWaveformIcon } from "@/shared/components/icons/icons";
import { processingHref } from "@/shared/config/routes";
import type { KeptMeeting } from "../_hooks/useKeptMeetings";
import { KEPT_TEXTS } from "../_lib/homeText";

/** Meetings kept on this machine until they are processed; each opens its processing page. */
export function KeptMeetingsList({ meetings }: { meetings: KeptMeeting[] }) {
  if (meetings.length === 0) return null;
  return (
    <section aria-label={KEPT_TEXTS.heading} className="mb-8">
      <h3 className="mb-2 text-xs font-medium text-[#6a6a6a]">{KEPT_TEXTS.heading}</h3>
      <div className="flex flex-col gap-1">
        {meetings.map((meeting) => {
          const title = meeting.title || KEPT_TEXTS.untitled;
          return (
            // A full load: the processing page reads its meeting from the address.
            <a
              key={meeting.tesmorId}
              href={processingHref(meeting.tesmorId)}
              aria-label={`${KEPT_TEXTS.openMeeting}${title}`}
              className="flex items-center gap-3 rounded-lg px-2 py-2 transition hover:bg-gray-50 hover:shadow-sm"
            >
              <span className="flex h-[38px] w-[38px] items-center justify-center rounded-md border border-dashed border-gray-300 text-gray-400">
                <AudioWaveformIcon className="h-5 w-5" />
              </span>
              <span className="flex min-w-0 flex-col">
                <span className="truncate text-sm text-black">{title}</span>
                <span className="text-xs text-[#949494]">
                  {meeting.recordingDate} ·{" "}
                  {meeting.stoppedFor
                    ? `${KEPT_TEXTS.stoppedFor}${meeting.stoppedFor}`
                    : meeting.stopped
                      ? KEPT_TEXTS.stopped
                      : KEPT_TEXTS.kept}
                </span>
              </span>
            </a>
          );
        })}
      </div>
    </section>
  );
}
