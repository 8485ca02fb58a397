import { act, render, screen, waitFor } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ToastContainer } from "./ToastContainer";
import { dismissToasts } from "@/test-support/toasts";

afterEach(dismissToasts);

function prefersDark(dark: boolean) {
  vi.stubGlobal(
    "matchMedia",
    vi.fn((query: string) => ({
      matches: dark && query.includes("dark"),
      media: query,
      addEventListener: () => {},
      removeEventListener: () => {},
      addListener: () => {},
      removeListener: () => {},
      onchange: null,
      dispatchEvent: () => false,
    })),
  );
}

describe("ToastContainer", () => {
  it.each([
    [false, "light"],
    [true, "dark"],
  ])("sits bottom right, follows the system theme (dark=%s) and shows three toasts at most", async (dark, theme) => {
    prefersDark(dark);
    render(<ToastContainer />);
    // The toaster listens once it has mounted; a loaded machine can take a while to get there.
    await waitFor(() => expect(document.querySelector("section[aria-live]")).not.toBeNull());
    act(() => {
      for (const n of [1, 2, 3, 4, 5]) toast.info(`note ${n}`);
    });
    await screen.findByText("note 5", undefined, { timeout: 5000 });

    const toaster = document.querySelector("[data-sonner-toaster]")!;
    expect(toaster).toHaveAttribute("data-x-position", "right");
    expect(toaster).toHaveAttribute("data-y-position", "bottom");
    expect(toaster).toHaveAttribute("data-sonner-theme", theme);
    await waitFor(() => expect(document.querySelectorAll('[data-sonner-toast][data-visible="true"]')).toHaveLength(3), {
      timeout: 5000,
    });
  });

  it("closes a toast after 4000 ms by default", async () => {
    prefersDark(false);
    render(<ToastContainer />);
    await waitFor(() => expect(document.querySelector("section[aria-live]")).not.toBeNull());
    vi.useFakeTimers();
    try {
      act(() => void toast.success("Saved"));
      act(() => vi.advanceTimersByTime(10));
      expect(screen.getByText("Saved")).toBeInTheDocument();
      act(() => vi.advanceTimersByTime(3900));
      expect(document.querySelector('[data-sonner-toast][data-removed="true"]')).toBeNull();
      act(() => vi.advanceTimersByTime(200));
      expect(document.querySelector('[data-sonner-toast][data-removed="true"]')).not.toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
