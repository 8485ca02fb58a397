import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installPageApiStub } from "@/shared/appshell/testing/pageApiStub";
import { toast } from "@/shared/components/ui/toast";
import { PermissionsProvider } from "@/shared/providers/PermissionsProvider";
import { trackEvent } from "@/shared/services/analytics";
import { NewTesmorButton } from "./NewTesmorButton";

const nav = vi.hoisted(() => ({ push: vi.fn() }));
vi.mock("next/navigation", () => ({ useRouter: () => nav, usePathname: () => "/tabs/home" }));
vi.mock("@/shared/components/ui/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));
vi.mock("@/shared/services/analytics", async (original) => ({
  ...(await original<typeof import("@/shared/services/analytics")>()),
  trackEvent: vi.fn(),
}));

type Answer = boolean | "reject";
const KEY = "plugin:macos-permissions|";

type Answers = { screen: Answer; mic: Answer };

/** Host permissions as `atMount`, then as `later` once the button has mounted. */
function host(atMount: Answers, later?: Answers) {
  const values = { ...atMount };
  afterMount = () => Object.assign(values, later ?? {});
  const answer = (which: "screen" | "mic") => () => {
    const value = values[which];
    if (value === "reject") throw "unreadable";
    return value;
  };
  return installPageApiStub({
    commands: {
      [`${KEY}check_screen_recording_permission`]: answer("screen"),
      [`${KEY}check_microphone_permission`]: answer("mic"),
      [`${KEY}request_screen_recording_permission`]: () => "asked",
      [`${KEY}request_microphone_permission`]: () => null,
    },
  });
}

let afterMount = () => {};

async function mountButton(variant?: "button" | "link") {
  render(
    <PermissionsProvider>
      <NewTesmorButton variant={variant} />
    </PermissionsProvider>,
  );
  await act(async () => {});
  afterMount();
  return userEvent.setup();
}

async function chooseRecording(user: ReturnType<typeof userEvent.setup>) {
  await user.click(screen.getByRole("button", { name: "+ New Tesmor" }));
  await user.click(await screen.findByRole("menuitem", { name: "Recording" }));
  await act(async () => {});
}

beforeEach(() => {
  nav.push.mockClear();
  vi.mocked(trackEvent).mockClear();
  vi.mocked(toast.info).mockClear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("NewTesmorButton", () => {
  it("refreshes the permissions when it mounts", async () => {
    const stub = host({ screen: true, mic: true });
    await mountButton();
    expect(stub.invoke.mock.calls.map(([cmd]) => cmd)).toEqual([
      `${KEY}check_screen_recording_permission`,
      `${KEY}check_microphone_permission`,
    ]);
    expect(console.log).toHaveBeenCalledWith("[NewTesmorButton] Initializing permissions on mount");
  });

  it.each([
    ["microphone denied", { screen: true, mic: false }, undefined],
    ["screen denied", { screen: false, mic: true }, undefined],
    ["unknown, still unknown after the refresh", { screen: "reject", mic: "reject" }, { screen: "reject", mic: true }],
    ["unknown, denied after the refresh", { screen: "reject", mic: "reject" }, { screen: true, mic: false }],
  ] as const)("%s: the dialog opens and nothing is navigated", async (_, atMount, later) => {
    host(atMount, later);
    const user = await mountButton();
    await chooseRecording(user);
    expect(await screen.findByRole("dialog", { name: "Required Permissions" })).toBeInTheDocument();
    expect(nav.push).not.toHaveBeenCalled();
    expect(trackEvent).not.toHaveBeenCalled();
  });

  it("unknown at first and granted by the refresh: the recording page opens", async () => {
    host({ screen: "reject", mic: "reject" }, { screen: true, mic: true });
    const user = await mountButton();
    await chooseRecording(user);
    expect(console.log).toHaveBeenCalledWith("[NewTesmorButton] Some permissions are not determined, refreshing");
    expect(trackEvent).toHaveBeenCalledWith("desktop_recording_started", { source: "new_tesmor_button" });
    expect(nav.push).toHaveBeenCalledWith("/create-new-tesmor/recording");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("File Upload sends its own source and opens the upload page", async () => {
    host({ screen: true, mic: true });
    const user = await mountButton();
    await user.click(screen.getByRole("button", { name: "+ New Tesmor" }));
    await user.click(await screen.findByRole("menuitem", { name: "File Upload" }));
    await act(async () => {});
    expect(trackEvent).toHaveBeenCalledWith("desktop_file_upload_button_clicked", { source: "new_tesmor_dropdown" });
    expect(nav.push).toHaveBeenCalledWith("/create-new-tesmor/file-upload");
  });

  it("the link variant opens the file upload page, not the recording page", async () => {
    host({ screen: true, mic: true });
    const user = await mountButton("link");
    await user.click(screen.getByRole("button", { name: "create a tesmor to start" }));
    await act(async () => {});
    expect(nav.push).toHaveBeenCalledWith("/create-new-tesmor/file-upload");
    expect(nav.push).toHaveBeenCalledTimes(1);
  });
});
