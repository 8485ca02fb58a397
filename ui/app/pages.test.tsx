import { render as renderBare, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactElement } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { RecordingProvider } from "@/shared/providers/RecordingProvider";
import ErrorPage from "./error";
import NotFoundPage from "./not-found";
import EntryPage from "./page";
import { ENTRY_TEXTS, NOT_FOUND_TEXTS } from "./_lib/frameText";
import { ERROR_TEXTS } from "@/shared/components/frame/errorText";

const auth = vi.hoisted(() => ({ user: null as object | null, loading: true }));
const router = vi.hoisted(() => ({ push: vi.fn() }));
vi.mock("next/navigation", () => ({ usePathname: () => "/404.html", useRouter: () => router }));
vi.mock("@/shared/providers/AuthProvider", () => ({ useAuth: () => auth }));

beforeEach(() => {
  auth.user = null;
  auth.loading = true;
  router.push.mockClear();
});

// The root layout's recording provider, which the title bar reads.
const render = (page: ReactElement) => renderBare(<RecordingProvider>{page}</RecordingProvider>);

/** The block sits in the white content box below the bar, not inside the bar. */
function expectInContentArea(text: string) {
  const heading = screen.getByRole("heading", { name: text });
  const bar = document.querySelector('[data-appshell-drag-region="true"]')!;
  expect(bar.contains(heading)).toBe(false);
  expect(heading.closest(".bg-white")).not.toBeNull();
}

describe("frame pages", () => {
  it.each([
    ["loading", null, true, null],
    ["signed in", { uid: "u1" }, false, "/tabs/home"],
    ["signed out", null, false, "/auth/login"],
  ])("the entry page, %s, pushes %4$s once the sign-in state is known", (_, user, loading, target) => {
    auth.user = user;
    auth.loading = loading;
    render(<EntryPage />);
    if (target) expect(router.push).toHaveBeenCalledExactlyOnceWith(target);
    else expect(router.push).not.toHaveBeenCalled();
  });

  it("the entry page shows the logo and the Tesmors heading in the window frame", () => {
    render(<EntryPage />);
    expect(screen.getByRole("heading", { name: ENTRY_TEXTS.heading })).toBeInTheDocument();
    const logo = screen.getByAltText(ENTRY_TEXTS.logoAlt);
    expect(logo).toHaveAttribute("src", "/icons/elipse.svg");
    expect(logo.className).toContain("animate-pulse");
    expect(document.querySelector('[data-appshell-drag-region="true"]')).not.toBeNull();
  });

  it("the not-found page links home", () => {
    render(<NotFoundPage />);
    expect(screen.getByRole("heading", { name: NOT_FOUND_TEXTS.heading })).toBeInTheDocument();
    expect(screen.getByText(NOT_FOUND_TEXTS.message)).toBeInTheDocument();
    expect(screen.getByRole("link", { name: NOT_FOUND_TEXTS.home })).toHaveAttribute("href", "/");
    expectInContentArea(NOT_FOUND_TEXTS.heading);
    expect(screen.getByRole("button", { name: "Back" })).toBeInTheDocument();
  });

  it.each([
    [new Error("Chunk failed"), "Chunk failed"],
    [new Error(""), ERROR_TEXTS.fallbackMessage],
  ])("the error page shows %s, logs it and retries", async (error, shown) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const reset = vi.fn();
    render(<ErrorPage error={error} reset={reset} />);
    expect(screen.getByRole("heading", { name: ERROR_TEXTS.heading })).toBeInTheDocument();
    expect(screen.getByText(shown)).toBeInTheDocument();
    expectInContentArea(ERROR_TEXTS.heading);
    expect(log).toHaveBeenCalledWith(error);
    await userEvent.setup().click(screen.getByRole("button", { name: ERROR_TEXTS.retry }));
    expect(reset).toHaveBeenCalledTimes(1);
  });
});
