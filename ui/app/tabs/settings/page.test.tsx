import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { beforeEach, describe, expect, it, vi } from "vitest";

const nav = vi.hoisted(() => ({ router: { push: vi.fn() } }));
vi.mock("next/navigation", () => ({ usePathname: () => "/tabs/settings", useRouter: () => nav.router }));
vi.mock("@/shared/services/authService", () => import("@/shared/services/testing/fakeAuthService"));
vi.mock("@/shared/services/accountDeletion", async (importOriginal) => ({
  ...(await importOriginal<typeof import("@/shared/services/accountDeletion")>()),
  deleteUserData: vi.fn(async () => {}),
}));
vi.mock("@/shared/services/tesmorStore", () => ({ submitFeedback: vi.fn() }));
vi.mock("@/shared/services/analytics", () => ({
  AnalyticsEvent: { DESKTOP_DELETE_ACCOUNT: "desktop_delete_account" },
  AnalyticsProperty: {},
  trackEvent: vi.fn(),
}));

const authState = vi.hoisted(() => ({
  value: {
    user: null as object | null,
    authProvider: null as string | null,
    signOut: vi.fn(async () => {}),
  },
}));
vi.mock("@/shared/providers/AuthProvider", () => ({ useAuth: () => authState.value }));

const permissions = vi.hoisted(() => ({
  value: {
    screenRecordingPermission: null as boolean | null,
    microphonePermission: null as boolean | null,
    loadingScreenPermission: false,
    loadingMicPermission: false,
    needsRestart: false,
    requestScreenRecordingPermission: vi.fn(async () => {}),
    requestMicrophonePermission: vi.fn(async () => {}),
    refreshPermissions: vi.fn(async () => ({})),
  },
}));
vi.mock("@/shared/providers/PermissionsContext", () => ({ usePermissions: () => permissions.value }));

const calendar = vi.hoisted(() => ({
  value: {
    hasCalendarScope: undefined as boolean | undefined,
    requestCalendarAccess: vi.fn(async () => {}),
    checkCalendarAccess: vi.fn(async () => true),
  },
}));
vi.mock("@/shared/providers/CalendarProvider", () => ({ useCalendar: () => calendar.value }));
vi.mock("@/shared/services/calendarService", () => ({ clearCalendarTokens: vi.fn(async () => {}) }));

import { installPageApiStub, type CommandHandler } from "@/shared/appshell/testing/pageApiStub";
import { legalPagesUrl } from "@/shared/config/build";
import { browserLocation } from "@/shared/lib/location";
import { AudioLeftBehindError, deleteUserData } from "@/shared/services/accountDeletion";
import { trackEvent } from "@/shared/services/analytics";
import { clearCalendarTokens } from "@/shared/services/calendarService";
import * as fake from "@/shared/services/testing/fakeAuthService";
import { AUTH_STATUS_MESSAGE_KEY, NOTES_LANGUAGE_KEY, TRANSCRIPT_LANGUAGE_KEY } from "@/shared/storage/keys";
import { avatarInitial } from "./_components/AccountCard";
import { RECENT_LOGIN_SIGN_OUT_MS } from "./_lib/deleteAccount";
import { LANGUAGES } from "./_lib/languages";
import { DELETE_TEXTS, RESTART_TOAST_MS, SETTINGS_TEXTS as T } from "./_lib/settingsText";
import SettingsPage from "./page";

const VERSION = "plugin:app|version";
const OPEN_URL = "plugin:opener|open_url";
let commands: Record<string, CommandHandler>;
let stub: ReturnType<typeof installPageApiStub>;

beforeEach(() => {
  fake.resetFakeAuth();
  nav.router.push.mockReset();
  vi.mocked(deleteUserData).mockReset();
  vi.mocked(trackEvent).mockReset();
  vi.mocked(clearCalendarTokens).mockReset();
  calendar.value = {
    hasCalendarScope: false,
    requestCalendarAccess: vi.fn(async () => {}),
    checkCalendarAccess: vi.fn(async () => true),
  };
  authState.value = { user: null, authProvider: null, signOut: vi.fn(async () => {}) };
  permissions.value = {
    ...permissions.value,
    screenRecordingPermission: null,
    microphonePermission: null,
    loadingScreenPermission: false,
    loadingMicPermission: false,
    needsRestart: false,
    refreshPermissions: vi.fn(async () => ({})),
  };
  commands = { [VERSION]: () => "0.1.10", [OPEN_URL]: () => null };
  stub = installPageApiStub({ commands });
  vi.spyOn(browserLocation, "replace").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
  act(() => toast.dismiss());
});

const signedIn = (fields: Record<string, unknown> = {}) => {
  const user = { uid: "u1", email: "ann@example.test", displayName: "Ann Lee", photoURL: null, ...fields };
  authState.value.user = user;
  fake.fakeAuthState.current = user as never;
  return user;
};

const select = (name: string) => screen.getByRole("combobox", { name }) as HTMLSelectElement;

describe("SettingsPage languages", () => {
  it("offers the 35 languages in order, English in both selects on a first visit", async () => {
    render(<SettingsPage />);
    for (const name of [T.transcriptTitle, T.notesTitle]) {
      const options = within(select(name)).getAllByRole("option");
      expect(options.map((o) => o.textContent)).toEqual(LANGUAGES.map((l) => l.label));
      expect(select(name).value).toBe("en");
    }
    expect(LANGUAGES).toHaveLength(35);
    expect(LANGUAGES.slice(20, 23).map((l) => l.code)).toEqual(["tr", "nl", "sv"]);
    expect(localStorage.length).toBe(0);
  });

  it("stores the notes language under notesLanguage only", async () => {
    render(<SettingsPage />);
    await userEvent.setup().selectOptions(select(T.notesTitle), "French");
    expect(localStorage.getItem(NOTES_LANGUAGE_KEY)).toBe("fr");
    expect(localStorage.getItem(TRANSCRIPT_LANGUAGE_KEY)).toBeNull();
    expect(select(T.notesTitle).value).toBe("fr");
  });

  it("shows stored codes, and keeps one the list does not know", async () => {
    localStorage.setItem(TRANSCRIPT_LANGUAGE_KEY, "de");
    localStorage.setItem(NOTES_LANGUAGE_KEY, "xx");
    render(<SettingsPage />);
    expect(select(T.transcriptTitle).value).toBe("de");
    expect(select(T.notesTitle).value).toBe("xx");
    expect(localStorage.getItem(NOTES_LANGUAGE_KEY)).toBe("xx");
  });
});

describe("SettingsPage version and links", () => {
  it("shows the host's version, or unknown when the call fails", async () => {
    const view = render(<SettingsPage />);
    expect(await screen.findByText("App Version: 0.1.10")).toBeInTheDocument();
    view.unmount();

    vi.spyOn(console, "error").mockImplementation(() => {});
    commands[VERSION] = () => {
      throw "no such plug-in";
    };
    render(<SettingsPage />);
    await waitFor(() => expect(stub.invoke).toHaveBeenCalledTimes(2));
    expect(screen.getByText("App Version: unknown")).toBeInTheDocument();
  });

  it.each([
    [T.privacyTitle, "/privacy-policy"],
    [T.termsTitle, "/terms-of-use"],
  ])("%s opens the legal page in the browser with only a url", async (title, path) => {
    render(<SettingsPage />);
    const row = screen.getByRole("heading", { name: title }).closest("div.flex.items-center")! as HTMLElement;
    await userEvent.setup().click(within(row).getByRole("button", { name: T.view }));
    expect(stub.invoke).toHaveBeenCalledWith(OPEN_URL, { url: legalPagesUrl() + path });
  });
});

describe("SettingsPage calendar", () => {
  it("Connect asks for calendar access; signed out it only says so", async () => {
    const error = vi.spyOn(toast, "error");
    const view = render(<SettingsPage />);
    expect(screen.getByText(T.connectLine)).toBeInTheDocument();
    await userEvent.setup().click(screen.getByRole("button", { name: T.connect }));
    expect(error).toHaveBeenCalledWith(T.connectSignedOut);
    expect(calendar.value.requestCalendarAccess).not.toHaveBeenCalled();
    view.unmount();

    signedIn();
    render(<SettingsPage />);
    await userEvent.setup().click(screen.getByRole("button", { name: T.connect }));
    expect(calendar.value.requestCalendarAccess).toHaveBeenCalledTimes(1);
  });

  it("a failed Connect shows its toast and enables the button again", async () => {
    signedIn();
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const error = vi.spyOn(toast, "error");
    calendar.value.requestCalendarAccess.mockRejectedValueOnce(new Error("opener refused"));
    render(<SettingsPage />);
    await userEvent.setup().click(screen.getByRole("button", { name: T.connect }));
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith(T.connectFailed, { description: T.connectFailedDescription }),
    );
    expect(log).toHaveBeenCalledWith(T.connectFailedLog, expect.any(Error));
    expect(screen.getByRole("button", { name: T.connect })).toBeEnabled();
  });

  it("connected: shows the address, and Disconnect after confirming clears the tokens and re-checks", async () => {
    const user = signedIn();
    calendar.value.hasCalendarScope = true;
    const order: string[] = [];
    vi.mocked(clearCalendarTokens).mockImplementation(async () => void order.push("clear"));
    calendar.value.checkCalendarAccess.mockImplementation(async () => (order.push("check"), false));
    const success = vi.spyOn(toast, "success");
    render(<SettingsPage />);
    expect(screen.getByText(T.connected)).toBeInTheDocument();
    expect(screen.getByText("ann@example.test", { selector: "span" })).toBeInTheDocument();

    const clicks = userEvent.setup();
    await clicks.click(screen.getByRole("button", { name: T.disconnect }));
    const dialog = await screen.findByRole("alertdialog");
    expect(within(dialog).getByText(T.disconnectDescription)).toBeInTheDocument();
    expect(clearCalendarTokens).not.toHaveBeenCalled();
    await clicks.click(within(dialog).getByRole("button", { name: T.disconnect }));

    await waitFor(() => expect(order).toEqual(["clear", "check"]));
    expect(clearCalendarTokens).toHaveBeenCalledWith(user);
    expect(success).toHaveBeenCalledWith(T.disconnected);
  });

  // A ring turns visibly only where its top edge differs from the rest of it.
  it.each([
    [
      "Connect",
      T.connect,
      "border-accent",
      () => calendar.value.requestCalendarAccess.mockReturnValueOnce(new Promise<void>(() => {})),
    ],
    [
      "Disconnect",
      T.disconnect,
      "border-red-600",
      () => {
        calendar.value.hasCalendarScope = true;
        vi.mocked(clearCalendarTokens).mockReturnValueOnce(new Promise<void>(() => {}));
      },
    ],
  ])(
    "while %s runs, its button turns a ring with a clear top edge and is disabled",
    async (_name, label, ring, hold) => {
      signedIn();
      hold();
      render(<SettingsPage />);
      const clicks = userEvent.setup();
      await clicks.click(screen.getByRole("button", { name: label }));
      const confirm = screen.queryByRole("alertdialog");
      if (confirm) await clicks.click(within(confirm).getByRole("button", { name: label }));

      const button = await screen.findByRole("button", { name: new RegExp(label) });
      const spinner = within(button).getByRole("status", { name: "Loading" });
      expect(spinner.className.split(/\s+/)).toEqual(
        expect.arrayContaining(["animate-spin", "rounded-full", "h-4", "w-4", ring, "border-t-transparent"]),
      );
      expect(spinner).toHaveTextContent("Loading...");
      expect(button).toBeDisabled();
    },
  );
});

describe("SettingsPage permissions", () => {
  it("refreshes once at mount and on Refresh", async () => {
    render(<SettingsPage />);
    expect(permissions.value.refreshPermissions).toHaveBeenCalledTimes(1);
    await userEvent.setup().click(screen.getByRole("button", { name: T.refresh }));
    expect(permissions.value.refreshPermissions).toHaveBeenCalledTimes(2);
  });

  it.each([
    // screen, mic, loadingScreen, loadingMic, needsRestart → screen button, mic button, statuses
    [null, null, false, false, false, [T.requestPermission, true], [T.requestPermission, true], 2],
    [true, true, false, false, false, [T.granted, false], [T.granted, false], 0],
    [false, false, true, true, false, [T.requesting, false], [T.requesting, false], 0],
    [false, false, false, false, true, [T.restartRequired, false], [T.requestPermission, true], 0],
    [true, false, false, false, true, [T.restartRequired, false], [T.requestPermission, true], 0],
  ] as const)(
    "screen %s, mic %s, requesting %s/%s, restart %s",
    (screenValue, mic, loadingScreen, loadingMic, restart, [screenLabel, screenOn], [micLabel, micOn], checking) => {
      Object.assign(permissions.value, {
        screenRecordingPermission: screenValue,
        microphonePermission: mic,
        loadingScreenPermission: loadingScreen,
        loadingMicPermission: loadingMic,
        needsRestart: restart,
      });
      render(<SettingsPage />);
      const card = screen.getByRole("region", { name: T.permissionsCard });
      const buttons = within(card)
        .getAllByRole("button")
        .filter((b) => b.textContent !== T.refresh);
      expect(buttons.map((b) => [b.textContent, !(b as HTMLButtonElement).disabled])).toEqual([
        [screenLabel, screenOn],
        [micLabel, micOn],
      ]);
      expect(within(card).queryAllByText(T.checking)).toHaveLength(checking);
      expect(within(card).queryByText(T.screenRestartLine) !== null).toBe(restart);
    },
  );

  it("a restart needed at mount shows the info toast for 10 s with Dismiss", async () => {
    permissions.value.needsRestart = true;
    const info = vi.spyOn(toast, "info");
    render(<SettingsPage />);
    expect(info).toHaveBeenCalledWith(
      T.restartToast,
      expect.objectContaining({ duration: RESTART_TOAST_MS, action: expect.objectContaining({ label: T.dismiss }) }),
    );
    const restart = screen.getByRole("button", { name: T.restartRequired });
    expect(restart).toBeDisabled();
  });

  it("a request button calls its request", async () => {
    Object.assign(permissions.value, { screenRecordingPermission: false, microphonePermission: false });
    render(<SettingsPage />);
    const user = userEvent.setup();
    const [screenButton, micButton] = screen.getAllByRole("button", { name: T.requestPermission });
    await user.click(screenButton);
    await user.click(micButton);
    expect(permissions.value.requestScreenRecordingPermission).toHaveBeenCalledTimes(1);
    expect(permissions.value.requestMicrophonePermission).toHaveBeenCalledTimes(1);
  });
});

describe("SettingsPage account", () => {
  it.each([
    ["Ann Lee", "ann@example.test", "A"],
    [null, "bob@example.test", "B"],
    ["", null, "T"],
    [null, undefined, "T"],
  ])("the avatar letter of %s / %s is %s", (name, email, letter) => {
    expect(avatarInitial(name, email)).toBe(letter);
  });

  it("shows the photo, falls back to the letter when it fails, and names the provider", async () => {
    signedIn({ photoURL: "https://photos.example.test/ann.png" });
    authState.value.authProvider = "google";
    render(<SettingsPage />);
    const photo = document.querySelector("img")!;
    expect(photo).toHaveAttribute("referrerpolicy", "no-referrer");
    act(() => {
      photo.dispatchEvent(new Event("error"));
    });
    expect(screen.getByTestId("avatar-initial")).toHaveTextContent("A");
    expect(screen.getByText("Ann Lee")).toBeInTheDocument();
    expect(screen.getByText("Signed in via Google")).toBeInTheDocument();
  });

  it("a user with neither name nor e-mail shows User and the product's initial, no provider line", () => {
    signedIn({ displayName: null, email: null });
    render(<SettingsPage />);
    expect(screen.getByText("User")).toBeInTheDocument();
    expect(screen.getByTestId("avatar-initial")).toHaveTextContent("T");
    expect(screen.queryByText(/Signed in via/)).toBeNull();
  });

  it("Sign Out signs out; a failure is only logged", async () => {
    signedIn();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    authState.value.signOut.mockRejectedValueOnce(new Error("offline"));
    render(<SettingsPage />);
    await userEvent.setup().click(screen.getByRole("button", { name: T.signOut }));
    expect(authState.value.signOut).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(error).toHaveBeenCalledWith(T.signOutLog, expect.any(Error)));
  });
});

describe("SettingsPage account deletion", () => {
  async function confirmDeletion() {
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: T.delete }));
    const dialog = await screen.findByRole("alertdialog");
    expect(within(dialog).getByText(T.deleteDialogTitle)).toBeInTheDocument();
    expect(within(dialog).getByText(T.deleteDialogItem).tagName).toBe("LI");
    await user.click(within(dialog).getByRole("button", { name: T.deleteConfirm }));
  }

  it("deletes the data, then the account, signs out and leaves for the login page", async () => {
    const user = signedIn();
    const order: string[] = [];
    vi.mocked(deleteUserData).mockImplementation(async () => void order.push("data"));
    // The login page may load as soon as the account is gone: its message is there by then.
    const message = () => localStorage.getItem(AUTH_STATUS_MESSAGE_KEY);
    fake.deleteFirebaseUser.mockImplementation(async () => void order.push(`account (message: ${message()})`));
    authState.value.signOut.mockImplementation(async () => void order.push(`signOut (message: ${message()})`));
    render(<SettingsPage />);

    await confirmDeletion();

    await waitFor(() => expect(browserLocation.replace).toHaveBeenCalledWith(`${window.location.origin}/auth/login`));
    expect(order).toEqual(["data", "account (message: null)", "signOut (message: Account deleted)"]);
    expect(deleteUserData).toHaveBeenCalledWith("u1");
    expect(fake.deleteFirebaseUser).toHaveBeenCalledWith(user);
    expect(trackEvent).toHaveBeenCalledWith("desktop_delete_account");
    expect(localStorage.getItem(AUTH_STATUS_MESSAGE_KEY)).toBe("Account deleted");
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("without a signed-in user shows its toast and deletes nothing", async () => {
    const error = vi.spyOn(toast, "error");
    render(<SettingsPage />);
    await confirmDeletion();
    await waitFor(() => expect(error).toHaveBeenCalledWith(DELETE_TEXTS.noUser));
    expect(deleteUserData).not.toHaveBeenCalled();
  });

  it.each([
    ["a denied document deletion", "data", { code: "permission-denied" }, DELETE_TEXTS.permissionDenied],
    ["an account refusal with another code", "account", { code: "auth/network-request-failed" }, DELETE_TEXTS.failed],
    ["an error without a code", "data", new Error("Unauthorized deletion attempt"), DELETE_TEXTS.failed],
    [
      "audio Storage would not delete",
      "data",
      new AudioLeftBehindError("u1/savedTesmors/t1.m4a", { code: "storage/unauthorized" }),
      DELETE_TEXTS.audioLeftBehind,
    ],
  ])("%s shows its toast and stays on the page", async (_name, step, failure, text) => {
    signedIn();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const error = vi.spyOn(toast, "error");
    if (step === "data") vi.mocked(deleteUserData).mockRejectedValueOnce(failure);
    else fake.deleteFirebaseUser.mockRejectedValueOnce(failure);
    render(<SettingsPage />);

    await confirmDeletion();

    await waitFor(() => expect(error).toHaveBeenCalledWith(text));
    if (step === "data") expect(fake.deleteFirebaseUser).not.toHaveBeenCalled();
    expect(authState.value.signOut).not.toHaveBeenCalled();
    expect(browserLocation.replace).not.toHaveBeenCalled();
    expect(localStorage.getItem(AUTH_STATUS_MESSAGE_KEY)).toBeNull();
  });

  it("a refusal that needs a recent sign-in comes after the data, and signs out 5 s later", async () => {
    signedIn();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const error = vi.spyOn(toast, "error");
    fake.deleteFirebaseUser.mockRejectedValueOnce({ code: "auth/requires-recent-login" });
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      render(<SettingsPage />);
      await confirmDeletion();
      await waitFor(() => expect(error).toHaveBeenCalledWith(DELETE_TEXTS.signInAgainToast));
      expect(deleteUserData).toHaveBeenCalledWith("u1");
      expect(localStorage.getItem(AUTH_STATUS_MESSAGE_KEY)).toBe(DELETE_TEXTS.signInAgainMessage);
      // The flag is cleared at once: the button reads as before when the dialog opens again.
      await userEvent.setup().click(screen.getByRole("button", { name: T.delete }));
      expect(await screen.findByRole("button", { name: T.deleteConfirm })).toBeEnabled();
      expect(authState.value.signOut).not.toHaveBeenCalled();

      await act(() => vi.advanceTimersByTimeAsync(RECENT_LOGIN_SIGN_OUT_MS));
      expect(authState.value.signOut).toHaveBeenCalledTimes(1);
      await waitFor(() => expect(browserLocation.replace).toHaveBeenCalledWith(`${window.location.origin}/auth/login`));
    } finally {
      vi.useRealTimers();
    }
  });
});
