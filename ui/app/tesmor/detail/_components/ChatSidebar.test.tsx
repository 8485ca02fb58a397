import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage } from "@/shared/services/tesmorStore";
import { CHAT_TEXTS, welcomeText } from "../_lib/chatText";
import { ChatSidebar, type ChatSidebarProps } from "./ChatSidebar";

const mocks = vi.hoisted(() => ({
  user: { uid: "u1", email: "ana@example.com" },
  getChatResponse: vi.fn(),
  saveChatMessages: vi.fn(),
  trackEvent: vi.fn(),
  openUrl: vi.fn(async () => null),
}));
vi.mock("@/shared/appshell/host", () => ({ openUrl: mocks.openUrl }));
vi.mock("@/shared/providers/AuthProvider", () => ({ useAuth: () => ({ user: mocks.user, loading: false }) }));
vi.mock("@/shared/services/ServerApi", () => ({ getChatResponse: mocks.getChatResponse }));
vi.mock("@/shared/services/tesmorStore", () => ({ saveChatMessages: mocks.saveChatMessages }));
vi.mock("@/shared/services/analytics", async (original) => ({
  ...(await original<typeof import("@/shared/services/analytics")>()),
  trackEvent: mocks.trackEvent,
}));

const NAME = "Weekly sync";
const TRANSCRIPT = "A: Hello\nSpeaker: Hi";
const WELCOME: ChatMessage = { id: "welcome", role: "assistant", content: welcomeText(NAME) };
const T0 = 1_750_000_000_000;

let now = T0;
const at = (ms: number) => {
  now = T0 + ms;
};

beforeEach(() => {
  at(0);
  vi.spyOn(Date, "now").mockImplementation(() => now);
  mocks.getChatResponse.mockReset().mockResolvedValue("The answer");
  mocks.saveChatMessages.mockReset().mockResolvedValue(undefined);
  mocks.trackEvent.mockReset();
  mocks.openUrl.mockClear();
});

function mount(props: Partial<ChatSidebarProps> = {}) {
  const setSidebarCollapsed = vi.fn();
  render(
    <ChatSidebar
      tesmorId="t1"
      sidebarCollapsed={false}
      setSidebarCollapsed={setSidebarCollapsed}
      initialMessages={[]}
      transcriptString={TRANSCRIPT}
      tesmorName={NAME}
      {...props}
    />,
  );
  return { setSidebarCollapsed, user: userEvent.setup() };
}

const input = () => screen.getByPlaceholderText(CHAT_TEXTS.placeholder);
const sendButton = () => screen.getByRole("button", { name: CHAT_TEXTS.send });
const suggestion = (text: string) => screen.queryByRole("button", { name: text });
const bubbles = () =>
  Array.from(document.querySelectorAll("[data-role]")).map((node) => [
    node.getAttribute("data-role"),
    node.textContent,
  ]);
const settle = () => act(async () => {});

describe("ChatSidebar", () => {
  it("opens an empty conversation with the welcome and three suggestions; a suggestion's exchange is stored after the welcome", async () => {
    const { user } = mount();
    expect(bubbles()).toEqual([["assistant", welcomeText(NAME)]]);
    for (const text of CHAT_TEXTS.suggestions) expect(suggestion(text)).toBeInTheDocument();

    at(5);
    mocks.getChatResponse.mockImplementation(async () => {
      at(900);
      return "Here is **the summary**.";
    });
    await user.type(input(), "draft");
    await user.click(suggestion("Write summary")!);
    await settle();

    const question: ChatMessage = { id: String(T0 + 5), role: "user", content: "Write summary" };
    const reply: ChatMessage = { id: String(T0 + 901), role: "assistant", content: "Here is **the summary**." };
    expect(mocks.getChatResponse).toHaveBeenCalledWith(
      expect.objectContaining({ user: mocks.user }),
      [WELCOME, question],
      "Write summary",
      TRANSCRIPT,
    );
    // The question is kept as it is asked, the exchange once the reply is there.
    expect(mocks.saveChatMessages.mock.calls).toEqual([
      ["t1", [WELCOME, question], mocks.user],
      ["t1", [WELCOME, question, reply], mocks.user],
    ]);
    expect(mocks.trackEvent).toHaveBeenCalledExactlyOnceWith("desktop_chat_message_sent", {
      tesmor_id: "t1",
      message_length: 13,
      chat_history_length: 1,
      is_prompt_suggestion: true,
    });
    expect(bubbles()).toEqual([
      ["assistant", welcomeText(NAME)],
      ["user", "Write summary"],
      ["assistant", "Here is the summary."],
    ]);
    // The reply is Markdown.
    expect(within(document.querySelectorAll("[data-role]")[2] as HTMLElement).getByText("the summary").tagName).toBe(
      "STRONG",
    );
    expect(input()).toHaveValue("");
    for (const text of CHAT_TEXTS.suggestions) expect(suggestion(text)).toBeNull();
  });

  it.each([
    ["one saved message", [{ id: "x", role: "assistant", content: "Saved hello" }], true],
    [
      "two saved messages",
      [
        { id: "1", role: "user", content: "q" },
        { id: "2", role: "assistant", content: "a" },
      ],
      false,
    ],
  ] as const)("with %s the suggestions show: %s", (_name, saved, shown) => {
    mount({ initialMessages: [...saved] });
    expect(bubbles().map(([, text]) => text)).toEqual(saved.map((message) => message.content));
    expect(suggestion("List action items") !== null).toBe(shown);
  });

  it("blank input sends nothing and does not hold back a real send right after it", async () => {
    const { user } = mount();
    await user.type(input(), "   ");
    expect(sendButton()).toBeDisabled();
    await user.keyboard("{Enter}");
    expect(mocks.getChatResponse).not.toHaveBeenCalled();
    expect(mocks.trackEvent).not.toHaveBeenCalled();

    await user.type(input(), "What was decided?{Enter}");
    await settle();
    expect(mocks.getChatResponse).toHaveBeenCalledExactlyOnceWith(
      expect.anything(),
      [WELCOME, { id: String(T0), role: "user", content: "What was decided?" }],
      "What was decided?",
      TRANSCRIPT,
    );
    expect(mocks.trackEvent).toHaveBeenCalledWith(
      "desktop_chat_message_sent",
      expect.objectContaining({ message_length: 17, is_prompt_suggestion: false }),
    );
  });

  it("ignores a send 500 ms after an accepted one, keeping its text, and takes one 1000 ms after", async () => {
    const { user } = mount();
    await user.type(input(), "first{Enter}");
    await settle();
    expect(mocks.saveChatMessages).toHaveBeenCalledTimes(2);

    at(500);
    await user.type(input(), "second{Enter}");
    await settle();
    expect(mocks.getChatResponse).toHaveBeenCalledTimes(1);
    expect(input()).toHaveValue("second");

    at(1000);
    await user.click(sendButton());
    await settle();
    expect(mocks.getChatResponse).toHaveBeenCalledTimes(2);
    expect(mocks.saveChatMessages).toHaveBeenLastCalledWith(
      "t1",
      [
        WELCOME,
        { id: String(T0), role: "user", content: "first" },
        { id: String(T0 + 1), role: "assistant", content: "The answer" },
        { id: String(T0 + 1000), role: "user", content: "second" },
        { id: String(T0 + 1001), role: "assistant", content: "The answer" },
      ],
      mocks.user,
    );
  });

  it("while a reply is awaited shows the typing line and takes no other send", async () => {
    let answer: (text: string) => void = () => {};
    mocks.getChatResponse.mockImplementation(() => new Promise<string>((resolve) => (answer = resolve)));
    const { user } = mount();
    await user.type(input(), "first{Enter}");
    expect(screen.getByText(CHAT_TEXTS.typing)).toBeInTheDocument();
    expect(input()).toBeDisabled();
    expect(sendButton()).toBeDisabled();
    expect(suggestion("Write summary")).toBeNull();
    // The question does not wait for its reply to be kept.
    expect(mocks.saveChatMessages).toHaveBeenCalledExactlyOnceWith(
      "t1",
      [WELCOME, { id: String(T0), role: "user", content: "first" }],
      mocks.user,
    );

    at(5000);
    await user.keyboard("{Enter}");
    expect(mocks.getChatResponse).toHaveBeenCalledTimes(1);

    await act(async () => answer("Error: Please try again."));
    expect(screen.queryByText(CHAT_TEXTS.typing)).toBeNull();
    // A failure text from the server is a reply like any other, and is stored.
    expect(bubbles().at(-1)).toEqual(["assistant", "Error: Please try again."]);
    expect(mocks.saveChatMessages).toHaveBeenCalledTimes(2);
    expect(mocks.saveChatMessages.mock.lastCall![1]).toHaveLength(3);
  });

  it.each([
    ["an error", new Error("Missing or insufficient permissions."), "Missing or insufficient permissions."],
    ["not an error", "offline", CHAT_TEXTS.failed],
  ])("when the write fails with %s, the list and the sent text come back", async (_name, failure, shown) => {
    mocks.saveChatMessages.mockRejectedValue(failure);
    const { user } = mount();
    await user.type(input(), "my own draft");
    await user.click(suggestion("Draft a follow-up email")!);
    await settle();

    expect(screen.getByRole("alert")).toHaveTextContent(shown);
    expect(bubbles()).toEqual([["assistant", welcomeText(NAME)]]);
    expect(input()).toHaveValue("Draft a follow-up email");
    expect(mocks.trackEvent).toHaveBeenLastCalledWith("desktop_processing_error", {
      error_type: "chat_response_failed",
      error_message: shown,
      tesmor_id: "t1",
    });
    expect(input()).toBeEnabled();

    // The error stays until the next accepted send.
    mocks.saveChatMessages.mockResolvedValue(undefined);
    at(1000);
    await user.click(sendButton());
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(bubbles()).toHaveLength(3);
  });

  it("a reply cut off by the page going away is not stored: the question stays stored alone", async () => {
    let answer: (text: string) => void = () => {};
    mocks.getChatResponse.mockImplementation(() => new Promise<string>((resolve) => (answer = resolve)));
    const { user } = mount();
    await user.type(input(), "first{Enter}");
    window.dispatchEvent(new Event("beforeunload"));
    await act(async () => answer("Error: Please try again."));
    expect(mocks.saveChatMessages).toHaveBeenCalledExactlyOnceWith(
      "t1",
      [WELCOME, { id: String(T0), role: "user", content: "first" }],
      mocks.user,
    );
  });

  it("Shift+Enter adds a line; Enter sends the trimmed text", async () => {
    const { user } = mount();
    await user.type(input(), "  line one{Shift>}{Enter}{/Shift}line two  ");
    expect(input()).toHaveValue("  line one\nline two  ");
    expect(mocks.getChatResponse).not.toHaveBeenCalled();
    await user.keyboard("{Enter}");
    await settle();
    expect(mocks.getChatResponse).toHaveBeenCalledWith(
      expect.anything(),
      expect.anything(),
      "line one\nline two",
      TRANSCRIPT,
    );
  });

  it("the collapse button asks to collapse", async () => {
    const { user, setSidebarCollapsed } = mount();
    await user.click(screen.getByRole("button", { name: CHAT_TEXTS.collapse }));
    expect(setSidebarCollapsed).toHaveBeenCalledExactlyOnceWith(true);
  });

  it("opens web links of an answer in the system browser and no others", async () => {
    const answer = [
      "[web](https://example.com/a?b=1)",
      "[plain](http://example.com/)",
      "[mail](mailto:ana@example.com)",
      "[file](file:///etc/passwd)",
      "[here](/tabs/home)",
    ].join(" ");
    const { user } = mount({ initialMessages: [WELCOME, { id: "1", role: "assistant", content: answer }] });
    for (const name of ["web", "plain", "mail", "file", "here"]) {
      const link = screen.getByText(name);
      const click = new MouseEvent("click", { bubbles: true, cancelable: true });
      act(() => link.dispatchEvent(click));
      // The web view never follows it.
      expect(click.defaultPrevented).toBe(true);
    }
    await user.click(screen.getByRole("link", { name: "web" }));
    expect(mocks.openUrl.mock.calls).toEqual([
      ["https://example.com/a?b=1"],
      ["http://example.com/"],
      ["https://example.com/a?b=1"],
    ]);
  });
});
