import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Each test gets a fresh client and module state (one "page load").
async function load() {
  vi.resetModules();
  const posthog = (await import("posthog-js")).default;
  const analytics = await import("./analytics");
  return { posthog, ...analytics };
}

beforeEach(() => {
  // Nothing may leave the machine: the ingestion host is a closed loopback
  // port and the network calls themselves fail at once.
  vi.stubEnv("NEXT_PUBLIC_POSTHOG_KEY", "phc_test0000000000000000000000000000000000000");
  vi.stubEnv("NEXT_PUBLIC_POSTHOG_HOST", "http://127.0.0.1:9");
  vi.stubGlobal(
    "fetch",
    vi.fn(() => Promise.reject(new TypeError("offline"))),
  );
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllEnvs();
});

describe("initAnalytics", () => {
  it("starts the client once when called twice", async () => {
    const { posthog, initAnalytics } = await load();
    const init = vi.spyOn(posthog, "init");
    initAnalytics();
    initAnalytics();
    expect(init).toHaveBeenCalledTimes(1);
    expect(console.log).toHaveBeenCalledWith("PostHog already initialized");
  });

  it("passes the client options with the host as API and UI host", async () => {
    const { posthog, initAnalytics } = await load();
    const init = vi.spyOn(posthog, "init");
    initAnalytics();
    expect(init).toHaveBeenCalledWith("phc_test0000000000000000000000000000000000000", {
      api_host: "http://127.0.0.1:9",
      ui_host: "http://127.0.0.1:9",
      capture_pageview: true,
      capture_pageleave: true,
      debug: true,
      persistence: "localStorage",
      bootstrap: { distinctID: "unknown-user" },
    });
  });

  it("does nothing without a project key", async () => {
    vi.stubEnv("NEXT_PUBLIC_POSTHOG_KEY", "");
    const { posthog, initAnalytics } = await load();
    const init = vi.spyOn(posthog, "init");
    initAnalytics();
    expect(init).not.toHaveBeenCalled();
    expect(console.warn).toHaveBeenCalledWith("PostHog API key not found in environment variables");
  });

  it("events after a fresh start carry the distinct id unknown-user until identified", async () => {
    const { posthog, initAnalytics, trackEvent, identifyUser, resetAnalyticsUser } = await load();
    initAnalytics();
    const seen: Array<{ event: string; distinct_id: unknown }> = [];
    posthog.on("eventCaptured", (e: { event: string; properties: Record<string, unknown> }) =>
      seen.push({ event: e.event, distinct_id: e.properties.distinct_id }),
    );
    trackEvent("desktop_app_launched", { platform: "desktop" });
    identifyUser("uid-1", { email: "a@b.c" });
    trackEvent("after_sign_in");
    resetAnalyticsUser();
    expect(seen[0]).toEqual({ event: "desktop_app_launched", distinct_id: "unknown-user" });
    expect(seen.find((e) => e.event === "after_sign_in")?.distinct_id).toBe("uid-1");
    expect(posthog.get_distinct_id()).not.toBe("uid-1");
  });
});

describe("calls never throw", () => {
  it.each([
    ["trackEvent", "capture", "Error tracking event desktop_sign_in:"],
    ["identifyUser", "identify", "Error identifying user:"],
    ["resetAnalyticsUser", "reset", "Error resetting user:"],
  ] as const)("%s logs a failing client call", async (call, method, message) => {
    const mod = await load();
    const failure = new Error("boom");
    vi.spyOn(mod.posthog, method).mockImplementation(() => {
      throw failure;
    });
    const run = () =>
      call === "trackEvent"
        ? mod.trackEvent("desktop_sign_in")
        : call === "identifyUser"
          ? mod.identifyUser("u1", {})
          : mod.resetAnalyticsUser();
    expect(run).not.toThrow();
    expect(console.error).toHaveBeenCalledWith(message, failure);
  });

  it("initAnalytics swallows a failing start", async () => {
    const { posthog, initAnalytics } = await load();
    vi.spyOn(posthog, "init").mockImplementation(() => {
      throw new Error("bad");
    });
    expect(() => initAnalytics()).not.toThrow();
  });
});
