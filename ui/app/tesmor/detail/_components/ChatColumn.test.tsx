import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage } from "@/shared/services/tesmorStore";
import { CHAT_TEXTS } from "../_lib/chatText";
import { DETAIL_TEXTS } from "../_lib/detailText";
import { ChatColumn } from "./ChatColumn";

const mocks = vi.hoisted(() => ({
  user: { uid: "u1" },
  getChatResponse: vi.fn(async (_auth: unknown, _list: unknown, text: string) => `About ${text}`),
  saveChatMessages: vi.fn(async () => {}),
}));
vi.mock("@/shared/providers/AuthProvider", () => ({ useAuth: () => ({ user: mocks.user, loading: false }) }));
vi.mock("@/shared/services/ServerApi", () => ({ getChatResponse: mocks.getChatResponse }));
vi.mock("@/shared/services/tesmorStore", () => ({ saveChatMessages: mocks.saveChatMessages }));
vi.mock("@/shared/services/analytics", async (original) => ({
  ...(await original<typeof import("@/shared/services/analytics")>()),
  trackEvent: vi.fn(),
}));

const SAVED: ChatMessage[] = [
  { id: "welcome", role: "assistant", content: "Hi" },
  { id: "1", role: "user", content: "old question" },
  { id: "2", role: "assistant", content: "old answer" },
];

function View() {
  const [collapsed, setCollapsed] = useState(false);
  return (
    <ChatColumn
      tesmorId="t1"
      sidebarCollapsed={collapsed}
      setSidebarCollapsed={setCollapsed}
      initialMessages={SAVED}
      transcriptString=""
      tesmorName="Weekly sync"
    />
  );
}

let clock = 1_000_000;
beforeEach(() => {
  vi.spyOn(Date, "now").mockImplementation(() => clock);
  mocks.saveChatMessages.mockClear();
});

const contents = () => Array.from(document.querySelectorAll("[data-role]")).map((node) => node.textContent);
const ask = async (user: ReturnType<typeof userEvent.setup>, text: string) => {
  clock += 5000;
  await user.type(screen.getByPlaceholderText(CHAT_TEXTS.placeholder), `${text}{Enter}`);
  await act(async () => {});
};

describe("ChatColumn", () => {
  it("a reply that arrives while collapsed is shown on expanding, and no second question goes out meanwhile", async () => {
    let answer: (text: string) => void = () => {};
    mocks.getChatResponse.mockImplementationOnce(() => new Promise<string>((resolve) => (answer = resolve)));
    mocks.getChatResponse.mockClear();
    const user = userEvent.setup();
    render(<View />);
    await ask(user, "first");
    await user.click(screen.getByRole("button", { name: CHAT_TEXTS.collapse }));
    await user.click(screen.getByRole("button", { name: DETAIL_TEXTS.expandChat }));
    expect(screen.getByText(CHAT_TEXTS.typing)).toBeInTheDocument();
    expect(screen.getByPlaceholderText(CHAT_TEXTS.placeholder)).toBeDisabled();

    await user.click(screen.getByRole("button", { name: CHAT_TEXTS.collapse }));
    await act(async () => answer("late answer"));
    await user.click(screen.getByRole("button", { name: DETAIL_TEXTS.expandChat }));
    expect(contents()).toEqual(["Hi", "old question", "old answer", "first", "late answer"]);
    expect(mocks.getChatResponse).toHaveBeenCalledTimes(1);
    const written = mocks.saveChatMessages.mock.calls.at(-1) as unknown as [string, ChatMessage[]];
    expect(written[1].map((message) => message.content)).toEqual(contents());
  });

  it("after a collapse the panel comes back with the latest exchange, and the next write keeps it", async () => {
    const user = userEvent.setup();
    render(<View />);
    await ask(user, "first");

    await user.click(screen.getByRole("button", { name: CHAT_TEXTS.collapse }));
    // Out of sight and out of reach of focus and assistive technology.
    const column = document.querySelector("[data-chat-column]")!;
    expect(column).toHaveAttribute("inert");
    expect(screen.queryByRole("textbox")).toBeNull();
    await user.click(screen.getByRole("button", { name: DETAIL_TEXTS.expandChat }));
    expect(contents()).toEqual(["Hi", "old question", "old answer", "first", "About first"]);

    await ask(user, "second");
    const written = mocks.saveChatMessages.mock.calls.at(-1) as unknown as [string, ChatMessage[]];
    expect(written[1].map((message) => message.content)).toEqual([
      "Hi",
      "old question",
      "old answer",
      "first",
      "About first",
      "second",
      "About second",
    ]);
  });
});
