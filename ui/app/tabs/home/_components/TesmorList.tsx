"use client";

import { AudioWaveformIcon, CalendarIcon } from "@/shared/components/icons/icons";
import { NewTesmorButton } from "@/shared/components/NewTesmorButton";
import { tesmorDetailHref } from "@/shared/config/routes";
import type { TesmorDisplayData } from "@/shared/services/tesmorStore";
import { groupByDay } from "../_lib/dayGroups";
import { HOME_TEXTS, VIDEO_ICON_ALT, YOUTUBE_ICON } from "../_lib/homeText";

function TesmorIcon({ type }: { type: string }) {
  if (type === "youtubeVideo") {
    // eslint-disable-next-line @next/next/no-img-element
    return <img src={YOUTUBE_ICON} alt={VIDEO_ICON_ALT} width={38} height={38} className="h-[38px] w-[38px]" />;
  }
  const Icon = type === "audioRecording" ? AudioWaveformIcon : CalendarIcon;
  return (
    <span
      data-icon={type === "audioRecording" ? "waveform" : "calendar"}
      className="flex h-[38px] w-[38px] items-center justify-center rounded-md border border-gray-200 text-gray-600"
    >
      <Icon className="h-5 w-5" />
    </span>
  );
}

function TesmorRow({ tesmor }: { tesmor: TesmorDisplayData }) {
  return (
    // A full load: the detail page reads its id from the address.
    <a
      href={tesmorDetailHref(tesmor.id)}
      aria-label={`${HOME_TEXTS.openMeeting}${tesmor.name}`}
      className="flex items-center gap-3 rounded-lg px-2 py-2 transition hover:bg-gray-50 hover:shadow-sm"
    >
      <TesmorIcon type={tesmor.tesmorType} />
      <span className="flex min-w-0 flex-col">
        <span className="truncate text-sm text-black">{tesmor.name}</span>
        <span className="text-xs text-[#949494]">{tesmor.dateCreated.toLocaleString()}</span>
      </span>
    </a>
  );
}

/** The user's tesmors grouped by day, today first. */
export function TesmorList({ tesmors, now = new Date() }: { tesmors: TesmorDisplayData[]; now?: Date }) {
  if (tesmors.length === 0) {
    return (
      <p className="text-sm text-gray-600">
        {HOME_TEXTS.noTesmors}
        <NewTesmorButton variant="link" />
      </p>
    );
  }
  return (
    <div className="flex flex-col gap-8">
      {groupByDay(tesmors, now).map((group) => (
        <section key={group.label} aria-label={group.label}>
          <h3 className="mb-2 text-xs font-medium text-[#6a6a6a]">{group.label}</h3>
          <div className="flex flex-col gap-1">
            {group.tesmors.map((tesmor) => (
              <TesmorRow key={tesmor.id} tesmor={tesmor} />
            ))}
          </div>
        </section>
      ))}
    </div>
  );
}
