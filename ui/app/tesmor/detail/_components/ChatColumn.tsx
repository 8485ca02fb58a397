"use client";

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
  // Collapsed, the panel is only out of sight: a question it awaits is answered, shown and
  // stored, and it still sends one question at a time.
  return (
    <>
      <aside
        data-chat-column=""
        inert={sidebarCollapsed}
        aria-hidden={sidebarCollapsed}
        className={cn(
          "h-full shrink-0 overflow-hidden transition-[width] duration-300",
          sidebarCollapsed ? "w-0" : "w-[320px]",
        )}
      >
        <ChatSidebar
          tesmorId={tesmorId}
          sidebarCollapsed={sidebarCollapsed}
          setSidebarCollapsed={setSidebarCollapsed}
          initialMessages={initialMessages}
          transcriptString={transcriptString}
          tesmorName={tesmorName}
        />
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
