import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installPageApiStub } from "@/shared/appshell/testing/pageApiStub";
import { BackButtonProvider } from "@/shared/components/titlebar/BackButtonContext";
import { BACK_LABEL } from "@/shared/components/titlebar/genericTitleBarText";
import { USER_MENU_LABEL } from "@/shared/components/userMenuText";
import { RecordingProvider } from "@/shared/providers/RecordingProvider";
import { SHARE_TEXTS } from "../_lib/shareText";
import { DetailTitleBar } from "./DetailTitleBar";

const mocks = vi.hoisted(() => ({ readLinkSharing: vi.fn() }));
vi.mock("next/navigation", () => ({
  usePathname: () => "/tesmor/detail",
  useRouter: () => ({ push: vi.fn() }),
}));
vi.mock("@/shared/providers/AuthProvider", () => ({
  useAuth: () => ({ user: { uid: "U", email: "ana@example.com" }, loading: false }),
}));
vi.mock("@/shared/services/tesmorStore", () => ({
  readLinkSharing: mocks.readLinkSharing,
  updateLinkSharing: vi.fn(),
}));

async function mount(title: string) {
  installPageApiStub({
    commands: {
      get_timer_state: () => ({ is_recording: false, elapsed_seconds: 0, title: "" }),
      "plugin:window|is_maximized": () => false,
      "plugin:window|is_fullscreen": () => false,
    },
  });
  mocks.readLinkSharing.mockResolvedValue(false);
  render(
    <RecordingProvider>
      <BackButtonProvider>
        <DetailTitleBar title={title} tesmorsId="T" />
      </BackButtonProvider>
    </RecordingProvider>,
  );
  await act(async () => {});
}

describe("DetailTitleBar", () => {
  it("holds back, the title, Share (which reads the sharing of its tesmor) and the user menu", async () => {
    await mount("Weekly sync");
    expect(screen.getByRole("button", { name: BACK_LABEL })).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "Weekly sync" })).toHaveClass("truncate");
    expect(screen.getByRole("button", { name: SHARE_TEXTS.trigger })).toBeInTheDocument();
    expect(mocks.readLinkSharing).toHaveBeenCalledWith("T", expect.objectContaining({ uid: "U" }));
    expect(screen.getByRole("button", { name: USER_MENU_LABEL })).toBeInTheDocument();
  });
});
