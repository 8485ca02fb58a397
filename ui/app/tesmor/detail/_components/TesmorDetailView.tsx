"use client";

import type { User } from "@/shared/services/authService";
import { useEffect, useMemo, useState, type ComponentType, type SVGProps } from "react";
import { AudioPlayer } from "@/shared/components/audio/AudioPlayer";
import { DocumentIcon, ListIcon, PencilIcon, PlayCircleIcon } from "@/shared/components/icons/icons";
import { cn, formatShortDate } from "@/shared/lib/utils";
import { AnalyticsEvent, AnalyticsProperty, trackEvent } from "@/shared/services/analytics";
import { getAudioUrl } from "@/shared/services/audioUploader";
import {
  updateTesmorName,
  type ChatMessage,
  type TesmorDisplayData,
  type TesmorTranscript,
  type TesmorUserNotes,
} from "@/shared/services/tesmorStore";
import { useDelayedWrite } from "../_hooks/useDelayedWrite";
import { useFlushOnLeave } from "../_hooks/useFlushOnLeave";
import { DETAIL_TEXTS, SAVE_DELAY_MS, TAB_LABELS, type DetailTab } from "../_lib/detailText";
import { transcriptString as toTranscriptString } from "../_lib/transcript";
import { ChatColumn } from "./ChatColumn";
import { NotesTab } from "./NotesTab";
import { TesmorsTab } from "./TesmorsTab";
import { TranscriptTab } from "./TranscriptTab";

export interface TesmorDetailViewProps {
  tesmorData: TesmorDisplayData;
  transcriptData: TesmorTranscript;
  /** Markdown; empty when there are none. */
  tesmorsNoteText: string;
  userNotes: TesmorUserNotes;
  user: User;
  chatMessages: ChatMessage[];
}

const TABS: ReadonlyArray<{ tab: DetailTab; Icon: ComponentType<SVGProps<SVGSVGElement>> }> = [
  { tab: "notes", Icon: PencilIcon },
  { tab: "tesmors", Icon: DocumentIcon },
  { tab: "transcript", Icon: ListIcon },
];

/** One finished tesmor: title, audio, the three tabs and the chat column. */
export default function TesmorDetailView({
  tesmorData,
  transcriptData,
  tesmorsNoteText,
  userNotes,
  user,
  chatMessages,
}: TesmorDetailViewProps) {
  const [activeTab, setActiveTab] = useState<DetailTab>("tesmors");
  const [sidebarCollapsed, setSidebarCollapsed] = useState(false);
  const [audioUrl, setAudioUrl] = useState<string | null>(null);
  const [playerShown, setPlayerShown] = useState(false);
  const [title, setTitle] = useState(tesmorData.name);
  // Editors are re-created on every tab switch and start from these copies.
  const [userNotesCopy, setUserNotesCopy] = useState(userNotes);
  const [notesCopy, setNotesCopy] = useState(tesmorsNoteText);

  const tesmorId = tesmorData.id;
  const entries = transcriptData.transcriptObj;
  const transcriptString = useMemo(() => toTranscriptString(entries), [entries]);

  const scheduleRename = useDelayedWrite(
    (name: string) =>
      updateTesmorName(tesmorId, name, user)
        .then(({ stored }) => stored)
        .catch((error: unknown) => console.error("Rename failed:", error)),
    SAVE_DELAY_MS,
  );
  useFlushOnLeave();

  useEffect(() => {
    let current = true;
    getAudioUrl(user.uid, tesmorId)
      .then((url) => {
        if (current) setAudioUrl(url);
      })
      .catch((error: unknown) => console.error(DETAIL_TEXTS.audioUrlLog, error));
    return () => {
      current = false;
    };
  }, [user.uid, tesmorId]);

  const { name, tesmorType, durationInSeconds } = tesmorData;
  const entryCount = entries.length;
  const notesLength = notesCopy.length;
  const chatCount = chatMessages.length;
  useEffect(() => {
    trackEvent(AnalyticsEvent.TESMOR_VIEWED, {
      [AnalyticsProperty.TESMOR_ID]: tesmorId,
      [AnalyticsProperty.TESMOR_TITLE]: name,
      [AnalyticsProperty.TESMOR_TYPE]: tesmorType,
      [AnalyticsProperty.TESMOR_DURATION]: durationInSeconds,
      has_transcript: entryCount > 0,
      has_notes: notesLength > 0,
      has_chat: chatCount > 0,
    });
  }, [tesmorId, name, tesmorType, durationInSeconds, entryCount, notesLength, chatCount]);

  const selectTab = (tab: DetailTab) => {
    // The stored HTML is the first Notes editor's content only; later ones start from the Markdown.
    if (activeTab === "notes" && tab !== "notes" && userNotesCopy.noteHTML !== "") {
      setUserNotesCopy((copy) => ({ ...copy, noteHTML: "" }));
    }
    setActiveTab(tab);
  };

  return (
    <div className="relative flex h-full">
      <div className="flex min-w-0 flex-1 flex-col">
        <header className="flex items-start gap-4 px-6 pt-6 pb-3">
          <div className="min-w-0 flex-1">
            <p className="text-sm text-gray-500">{formatShortDate(tesmorData.dateCreated)}</p>
            <input
              type="text"
              aria-label={DETAIL_TEXTS.titleLabel}
              value={title}
              onChange={(event) => {
                setTitle(event.target.value);
                scheduleRename(event.target.value);
              }}
              className="w-full border-none bg-transparent p-0 text-2xl font-semibold text-gray-900 outline-none"
            />
          </div>
          {audioUrl &&
            (playerShown ? (
              <AudioPlayer audioUrl={audioUrl} className="mt-4" />
            ) : (
              <button
                type="button"
                onClick={() => setPlayerShown(true)}
                className="mt-4 flex shrink-0 items-center gap-1.5 rounded-full border border-gray-200 bg-gray-100 px-3 py-1.5 text-sm text-gray-700 hover:bg-gray-200"
              >
                <PlayCircleIcon className="size-5" />
                {DETAIL_TEXTS.audioButton}
              </button>
            ))}
        </header>
        <div role="tablist" className="flex gap-4 border-b border-gray-200 px-6">
          {TABS.map(({ tab, Icon }) => (
            <button
              key={tab}
              type="button"
              role="tab"
              aria-selected={activeTab === tab}
              onClick={() => selectTab(tab)}
              className={cn(
                "-mb-px flex items-center gap-1.5 border-b-2 px-1 py-2 text-sm font-medium",
                activeTab === tab
                  ? "border-blue-600 text-blue-600"
                  : "border-transparent text-gray-500 hover:text-gray-700",
              )}
            >
              <Icon className="size-4" />
              {TAB_LABELS[tab]}
            </button>
          ))}
        </div>
        <div role="tabpanel" className="min-h-0 flex-1 overflow-y-auto">
          {activeTab === "notes" && (
            <NotesTab
              userNotes={userNotesCopy}
              tesmorId={tesmorId}
              onContentUpdate={(noteMD) => setUserNotesCopy((copy) => ({ ...copy, noteMD }))}
            />
          )}
          {activeTab === "tesmors" && (
            <TesmorsTab tesmorsNoteText={notesCopy} tesmorData={tesmorData} onContentUpdate={setNotesCopy} />
          )}
          {activeTab === "transcript" && <TranscriptTab entries={entries} />}
        </div>
      </div>
      <ChatColumn
        tesmorId={tesmorId}
        sidebarCollapsed={sidebarCollapsed}
        setSidebarCollapsed={setSidebarCollapsed}
        initialMessages={chatMessages}
        transcriptString={transcriptString}
        tesmorName={tesmorData.name}
      />
    </div>
  );
}
