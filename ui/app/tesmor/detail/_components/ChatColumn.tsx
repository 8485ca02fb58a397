"use client";

import { useState } from "react";
import { ChatBubbleIcon } from "@/shared/components/icons/icons";
import { cn } from "@/shared/lib/utils";
import type { ChatMessage } from "@/shared/services/tesmorStore";
import { DETAIL_TEXTS } from "../_lib/detailText";
import { ChatSidebar } from "./ChatSidebar";

export interface ChatColumnProps {
  tesmorId: string;
  sidebarCollapsed: boolean;
  setSidebarCollapsed: (collapsed: boolean) => void;
  initialMessages: ChatMessage[];
  transcriptString: string;
  tesmorName: string;
}

/** The chat's column at the right of the tabs; collapsed, a round button brings it back. */
export function ChatColumn({
  tesmorId,
  sidebarCollapsed,
  setSidebarCollapsed,
  initialMessages,
  transcriptString,
  tesmorName,
}: ChatColumnProps) {
  // The panel goes away while collapsed; it comes back with the latest conversation, so
  // that its next write keeps the exchanges made before.
  const [latest, setLatest] = useState(initialMessages);

  return (
    <>
      <aside
        data-chat-column=""
        className={cn(
          "h-full shrink-0 overflow-hidden border-l border-gray-200 transition-[width] duration-300",
          sidebarCollapsed ? "w-0" : "w-[320px]",
        )}
      >
        {!sidebarCollapsed && (
          <ChatSidebar
            tesmorId={tesmorId}
            sidebarCollapsed={sidebarCollapsed}
            setSidebarCollapsed={setSidebarCollapsed}
            initialMessages={latest}
            transcriptString={transcriptString}
            tesmorName={tesmorName}
            onMessagesChange={setLatest}
          />
        )}
      </aside>
      {sidebarCollapsed && (
        <button
          type="button"
          aria-label={DETAIL_TEXTS.expandChat}
          onClick={() => setSidebarCollapsed(false)}
          className="absolute top-1/2 right-2 flex size-10 -translate-y-1/2 items-center justify-center rounded-full border border-gray-200 bg-white text-gray-600 shadow-md hover:text-gray-900"
        >
          <ChatBubbleIcon className="size-5" />
        </button>
      )}
    </>
  );
}
