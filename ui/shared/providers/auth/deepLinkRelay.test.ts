import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installPageApiStub, removePageApiStub, type PageApiStub } from "@/shared/appshell/testing/pageApiStub";

// A page load: the relay module anew, as each load of a window's page runs it.
async function loadPage() {
  vi.resetModules();
  return (await import("./deepLinkRelay")).onDeepLink;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let stub: PageApiStub;
beforeEach(() => {
  stub = installPageApiStub();
});
afterEach(() => {
  removePageApiStub();
  vi.restoreAllMocks();
});

describe("the page's intake of callback links", () => {
  it("a link that came before the page listened is handled once the page listens, once", async () => {
    stub.openDeepLink("tesmors://auth/gcal-callback?code=c&state=s");
    const onDeepLink = await loadPage();
    const got: string[] = [];
    onDeepLink((url) => got.push(url));
    await settle();
    expect(got).toEqual(["tesmors://auth/gcal-callback?code=c&state=s"]);

    // A second sign-in context of the same page, and a later event, hand nothing again.
    onDeepLink((url) => got.push(`second: ${url}`));
    stub.deliver("deep-link", "tesmors://auth/gcal-callback?code=c&state=s");
    await settle();
    expect(got).toEqual(["tesmors://auth/gcal-callback?code=c&state=s"]);
  });

  it("links that come while the page listens are handled each once, in order, by the first handler", async () => {
    const onDeepLink = await loadPage();
    const first: string[] = [];
    const second: string[] = [];
    onDeepLink((url) => first.push(url));
    onDeepLink((url) => second.push(url));
    await settle();
    stub.openDeepLink("tesmors://auth/callback#a");
    stub.openDeepLink("tesmors://auth/callback#b");
    await settle();
    expect(first).toEqual(["tesmors://auth/callback#a", "tesmors://auth/callback#b"]);
    expect(second).toEqual([]);
  });

  it("a later load of the page gets only what no load took", async () => {
    const firstLoad = await loadPage();
    const got: string[] = [];
    const stop = firstLoad((url) => got.push(url));
    await settle();
    stub.openDeepLink("tesmors://auth/callback#taken");
    await settle();
    stop();
    await settle();
    stub.openDeepLink("tesmors://auth/callback#while-loading");

    const secondLoad = await loadPage();
    secondLoad((url) => got.push(url));
    await settle();
    expect(got).toEqual(["tesmors://auth/callback#taken", "tesmors://auth/callback#while-loading"]);
  });

  it("a take that fails is reported, and the next link is taken all the same", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const onDeepLink = await loadPage();
    const got: string[] = [];
    stub.invoke.mockImplementationOnce(async () => {
      throw "the host is busy";
    });
    onDeepLink((url) => got.push(url));
    await settle();
    expect(error).toHaveBeenCalledWith("[AUTH] Could not take the waiting links:", "the host is busy");
    stub.openDeepLink("tesmors://auth/callback#next");
    await settle();
    expect(got).toEqual(["tesmors://auth/callback#next"]);
  });
});
