import { render } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const nav = vi.hoisted(() => ({ pathname: "/tabs/home", query: "" }));
vi.mock("next/navigation", () => ({
  usePathname: () => nav.pathname,
  useSearchParams: () => new URLSearchParams(nav.query),
}));
vi.mock("@/shared/services/analytics", () => ({ trackEvent: vi.fn() }));

import { trackEvent } from "@/shared/services/analytics";
import PageViewTracker, { pageViewUrl } from "./PageViewTracker";

beforeEach(() => {
  nav.pathname = "/tabs/home";
  nav.query = "";
  vi.mocked(trackEvent).mockClear();
});

describe("PageViewTracker", () => {
  it("captures a page view on first render and on a route change with a query", () => {
    const { rerender } = render(<PageViewTracker />);
    expect(trackEvent).toHaveBeenLastCalledWith("$pageview", {
      $current_url: `${window.location.origin}/tabs/home`,
    });

    nav.pathname = "/tesmor/detail";
    nav.query = "id=abc";
    rerender(<PageViewTracker />);
    expect(trackEvent).toHaveBeenCalledTimes(2);
    expect(trackEvent).toHaveBeenLastCalledWith("$pageview", {
      $current_url: `${window.location.origin}/tesmor/detail?id=abc`,
    });
  });

  it("does not report again when nothing changed", () => {
    const { rerender } = render(<PageViewTracker />);
    rerender(<PageViewTracker />);
    expect(trackEvent).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["/tabs/home", "", "https://x.test/tabs/home"],
    ["/tesmor/detail", "id=abc", "https://x.test/tesmor/detail?id=abc"],
  ])("pageViewUrl(%s, %s)", (path, query, expected) => {
    expect(pageViewUrl("https://x.test", path, query)).toBe(expected);
  });
});
