"use client";

import { useEffect, useRef, useState, type ComponentProps, type KeyboardEvent } from "react";
import Markdown, { type Components } from "react-markdown";
import { ArrowLeftToLineIcon, SendIcon } from "@/shared/components/icons/icons";
import { errorMessage } from "@/shared/lib/errors";
import { cn } from "@/shared/lib/utils";
import { useAuth } from "@/shared/providers/AuthProvider";
import { AnalyticsEvent, AnalyticsProperty, trackEvent } from "@/shared/services/analytics";
import { getChatResponse } from "@/shared/services/ServerApi";
import { saveChatMessages, type ChatMessage } from "@/shared/services/tesmorStore";
import { openChatLink } from "../_lib/chatLinks";
import { CHAT_TEXTS, welcomeText } from "../_lib/chatText";

export const WELCOME_ID = "welcome";
/** Accepted sends are at least this far apart. */
export const SEND_INTERVAL_MS = 1000;

// Sends run in event handlers, never while rendering.
const clock = () => Date.now();

const welcomeMessage = (tesmorName: string): ChatMessage => ({
  id: WELCOME_ID,
  role: "assistant",
  content: welcomeText(tesmorName),
});

export interface ChatSidebarProps {
  tesmorId: string;
  sidebarCollapsed: boolean;
  setSidebarCollapsed: (collapsed: boolean) => void;
  initialMessages: ChatMessage[];
  transcriptString: string;
  tesmorName: string;
}

/** The assistant's chat about one meeting; the conversation is stored with the tesmor. */
export function ChatSidebar({
  tesmorId,
  sidebarCollapsed,
  setSidebarCollapsed,
  initialMessages,
  transcriptString,
  tesmorName,
}: ChatSidebarProps) {
  const authContext = useAuth();
  const [list, setList] = useState<ChatMessage[]>(initialMessages);
  const [input, setInput] = useState("");
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Refs, so that two sends within one render cannot both pass the checks.
  const waitingRef = useRef(false);
  const lastSendRef = useRef(0);
  const endRef = useRef<HTMLDivElement>(null);
  // The page is going away: a chat call it cuts off answers with an error text that is no reply.
  const leavingRef = useRef(false);
  useEffect(() => {
    const onLeave = () => {
      leavingRef.current = true;
    };
    window.addEventListener("beforeunload", onLeave);
    window.addEventListener("pagehide", onLeave);
    return () => {
      window.removeEventListener("beforeunload", onLeave);
      window.removeEventListener("pagehide", onLeave);
    };
  }, []);

  // An empty conversation opens with the welcome, which is stored with the first exchange.
  const messages = list.length === 0 ? [welcomeMessage(tesmorName)] : list;

  // Not while collapsed: the narrowed column would scroll sideways to show the end.
  useEffect(() => {
    if (!sidebarCollapsed && messages.length > 0) endRef.current?.scrollIntoView?.({ behavior: "smooth" });
  }, [messages.length, sidebarCollapsed]);

  const send = async (suggestion?: string) => {
    const text = suggestion ?? input.trim();
    if (!text || waitingRef.current) return;
    const now = clock();
    if (now - lastSendRef.current < SEND_INTERVAL_MS) return;
    lastSendRef.current = now;

    const before = messages;
    const question: ChatMessage = { id: String(now), role: "user", content: text };
    waitingRef.current = true;
    setWaiting(true);
    try {
      setError(null);
      trackEvent(AnalyticsEvent.CHAT_MESSAGE_SENT, {
        [AnalyticsProperty.TESMOR_ID]: tesmorId,
        [AnalyticsProperty.MESSAGE_LENGTH]: text.length,
        [AnalyticsProperty.CHAT_HISTORY_LENGTH]: before.length,
        is_prompt_suggestion: suggestion !== undefined,
      });
      const asked = [...before, question];
      setList(asked);
      setInput("");
      // Kept on this machine at once, question and reply each: neither waits on the store,
      // and neither is lost if the page goes away meanwhile.
      await saveChatMessages(tesmorId, asked, authContext.user);

      const reply = await getChatResponse(authContext, asked, text, transcriptString);
      // The question stays stored alone; it can be asked again.
      if (leavingRef.current) return;
      const answered: ChatMessage[] = [...asked, { id: String(clock() + 1), role: "assistant", content: reply }];
      setList(answered);
      await saveChatMessages(tesmorId, answered, authContext.user);
    } catch (failure) {
      const message = errorMessage(failure, CHAT_TEXTS.failed);
      trackEvent(AnalyticsEvent.PROCESSING_ERROR, {
        [AnalyticsProperty.ERROR_TYPE]: "chat_response_failed",
        [AnalyticsProperty.ERROR_MESSAGE]: message,
        [AnalyticsProperty.TESMOR_ID]: tesmorId,
      });
      setError(message);
      setList(before);
      setInput(text);
    } finally {
      waitingRef.current = false;
      setWaiting(false);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    void send();
  };

  const canSend = !waiting && input.trim() !== "";

  return (
    <div className="flex h-full w-[320px] flex-col border-l border-gray-200 bg-white">
      <div className="flex h-12 shrink-0 items-center justify-between px-3">
        <button
          type="button"
          aria-label={CHAT_TEXTS.collapse}
          title={CHAT_TEXTS.collapse}
          onClick={() => setSidebarCollapsed(true)}
          className="rounded-md p-1 text-gray-500 transition-colors hover:bg-gray-100"
        >
          <ArrowLeftToLineIcon className="h-4 w-4 rotate-180" />
        </button>
        {error && (
          <span role="alert" className="rounded-md bg-red-50 px-2 py-1 text-xs text-red-600">
            {error}
          </span>
        )}
      </div>

      <div className="flex-1 [scrollbar-width:none] overflow-y-auto p-4 [&::-webkit-scrollbar]:hidden">
        <div className="flex flex-col gap-4">
          {messages.map((message) => (
            <ChatBubble key={message.id} message={message} />
          ))}
          {waiting && (
            <div className="flex items-center gap-2 text-sm text-blue-600">
              <span className="h-3 w-3 rounded-full bg-blue-600" />
              {CHAT_TEXTS.typing}
            </div>
          )}
          <div ref={endRef} />
        </div>
      </div>

      {messages.length === 1 && !waiting && (
        <div className="flex flex-wrap gap-2 px-4 pb-2">
          {CHAT_TEXTS.suggestions.map((suggestion) => (
            <button
              key={suggestion}
              type="button"
              onClick={() => void send(suggestion)}
              className="rounded-full border border-gray-200 bg-white px-3 py-1 text-xs text-gray-700 transition-colors hover:bg-gray-50"
            >
              {suggestion}
            </button>
          ))}
        </div>
      )}

      <div className="flex items-end gap-2 border-t border-gray-200 p-3">
        <textarea
          rows={2}
          value={input}
          disabled={waiting}
          placeholder={CHAT_TEXTS.placeholder}
          onChange={(event) => setInput(event.target.value)}
          onKeyDown={onKeyDown}
          className="flex-1 resize-none border-none bg-transparent text-sm text-black outline-none select-text placeholder:text-gray-400 disabled:opacity-50"
        />
        <button
          type="button"
          aria-label={CHAT_TEXTS.send}
          title={CHAT_TEXTS.send}
          disabled={!canSend}
          onClick={() => void send()}
          className={cn(
            "rounded-md p-2 transition-colors",
            canSend ? "bg-accent text-white hover:bg-blue-700" : "bg-gray-200 text-gray-400",
          )}
        >
          <SendIcon className="h-4 w-4" />
        </button>
      </div>
    </div>
  );
}

// The window never leaves the app: a link in an answer opens in the system's browser.
function ChatLink({ href, children }: ComponentProps<"a">) {
  return (
    <a
      href={href}
      onClick={(event) => {
        event.preventDefault();
        openChatLink(href);
      }}
    >
      {children}
    </a>
  );
}

const MARKDOWN_COMPONENTS: Components = { a: ChatLink };

function ChatBubble({ message }: { message: ChatMessage }) {
  const mine = message.role === "user";
  return (
    <div
      data-role={message.role}
      className={cn(
        "relative max-w-[85%] rounded-lg p-3 text-sm text-black select-text",
        mine ? "self-end bg-[#F3F3F5]" : "self-start pl-8",
      )}
    >
      {!mine && <span aria-hidden="true" className="absolute top-4 left-2 h-3 w-3 rounded-full bg-blue-600" />}
      <div className="break-words [&_ol]:list-decimal [&_ol]:pl-5 [&_p+p]:mt-2 [&_ul]:list-disc [&_ul]:pl-5">
        <Markdown components={MARKDOWN_COMPONENTS}>{message.content}</Markdown>
      </div>
    </div>
  );
}
