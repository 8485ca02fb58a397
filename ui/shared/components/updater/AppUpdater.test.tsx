import { render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

vi.mock("@/shared/services/analytics", async (importOriginal) => ({
  ...(await importOriginal<typeof import("@/shared/services/analytics")>()),
  initAnalytics: vi.fn(),
  trackEvent: vi.fn(),
}));

import { initAnalytics, trackEvent } from "@/shared/services/analytics";
import { AppUpdater } from "./AppUpdater";

describe("AppUpdater launch step", () => {
  it("starts analytics, then reports the launch, on every mount", () => {
    const order: string[] = [];
    vi.mocked(initAnalytics).mockImplementation(() => void order.push("init"));
    vi.mocked(trackEvent).mockImplementation((name) => void order.push(name));

    const first = render(<AppUpdater />);
    first.unmount();
    render(<AppUpdater />);

    expect(order).toEqual(["init", "desktop_app_launched", "init", "desktop_app_launched"]);
    expect(trackEvent).toHaveBeenCalledWith("desktop_app_launched", {
      app_version: "unknown",
      platform: "desktop",
    });
  });
});
