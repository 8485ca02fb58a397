import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AudioPlayer, AUDIO_PLAYER_LABELS } from "./AudioPlayer";
import { AUDIO_LOG } from "./audioLog";
import { formatTime } from "./formatTime";
import { FakeHowl, lastHowl, resetFakeHowler } from "./testing/fakeHowler";

vi.mock("howler", async () => (await import("./testing/fakeHowler")).fakeHowler);

const URL_A = "http://127.0.0.1:4000/a.wav";
const URL_B = "http://127.0.0.1:4000/b.wav";

// Animation frames run only when the test says so.
let frames = new Map<number, FrameRequestCallback>();
let nextFrame = 1;
function runFrame() {
  const pending = Array.from(frames.values());
  frames = new Map();
  act(() => pending.forEach((cb) => cb(0)));
}

beforeEach(() => {
  resetFakeHowler();
  frames = new Map();
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => {
    const id = nextFrame++;
    frames.set(id, cb);
    return id;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => frames.delete(id));
});

afterEach(() => {
  resetFakeHowler();
});

const playButton = () => screen.getByRole("button");
const track = () => screen.getByRole("slider", { name: AUDIO_PLAYER_LABELS.track });

function renderLoaded(url = URL_A, seconds = 100, onPause?: () => void) {
  const view = render(<AudioPlayer audioUrl={url} onPause={onPause} />);
  const howl = lastHowl();
  act(() => howl.finishLoad(seconds));
  return { ...view, howl };
}

describe("formatTime", () => {
  it.each([
    [0, "0:00"],
    [59.9, "0:59"],
    [65.7, "1:05"],
    [600, "10:00"],
    [3600, "60:00"],
    [-3, "0:00"],
    [Number.NaN, "0:00"],
  ])("%s s reads %s", (seconds, text) => {
    expect(formatTime(seconds)).toBe(text);
  });
});

describe("AudioPlayer", () => {
  it("streams the URL through HTML5 audio with the format hints, disabled until loaded", () => {
    const view = render(<AudioPlayer audioUrl={URL_A} />);
    const howl = lastHowl();
    expect(howl.options).toEqual({ src: [URL_A], html5: true, format: ["wav", "m4a"], preload: true, volume: 1 });
    expect(playButton()).toBeDisabled();
    expect(playButton()).toHaveAccessibleName(AUDIO_PLAYER_LABELS.loading);

    act(() => howl.finishLoad(120));
    expect(playButton()).toBeEnabled();
    expect(playButton()).toHaveAccessibleName(AUDIO_PLAYER_LABELS.play);
    // Loaded, it is kept: the next view of the URL takes it, ready at once.
    view.unmount();
    render(<AudioPlayer audioUrl={URL_A} />);
    expect(FakeHowl.instances).toEqual([howl]);
    expect(playButton()).toBeEnabled();
  });

  it("without a URL makes no player and stays disabled", () => {
    render(<AudioPlayer audioUrl={null} />);
    expect(FakeHowl.instances).toHaveLength(0);
    expect(playButton()).toBeDisabled();
  });

  it("follows the position once per animation frame while playing, and stops the loop on pause", async () => {
    const onPause = vi.fn();
    const { howl } = renderLoaded(URL_A, 100, onPause);
    const user = userEvent.setup();

    await user.click(playButton());
    expect(howl.calls).toContain("play");
    expect(playButton()).toHaveAccessibleName(AUDIO_PLAYER_LABELS.pause);
    expect(frames.size).toBe(1);

    howl.advanceTo(25.4);
    runFrame();
    expect(track()).toHaveAttribute("aria-valuenow", "25");
    expect(screen.getByText("0:25")).toBeInTheDocument();
    expect(frames.size).toBe(1);

    await user.click(playButton());
    expect(onPause).toHaveBeenCalledTimes(1);
    expect(howl.calls.at(-1)).toBe("pause");
    expect(playButton()).toHaveAccessibleName(AUDIO_PLAYER_LABELS.play);
    expect(frames.size).toBe(0);
  });

  it("goes back to the start at the end of the audio", async () => {
    const { howl } = renderLoaded();
    await userEvent.setup().click(playButton());
    howl.advanceTo(99);
    runFrame();
    act(() => howl.emit("end", 1));
    expect(screen.getByText("0:00")).toBeInTheDocument();
    expect(track()).toHaveAttribute("aria-valuenow", "0");
    expect(frames.size).toBe(0);
  });

  it.each([
    ["a click at the left end", { clientX: 0 }, 0],
    ["a click at the right end", { clientX: 200 }, 80],
    ["a click a quarter in", { clientX: 50 }, 20],
    ["a click past the right end", { clientX: 260 }, 80],
    ["a click before the left end", { clientX: -10 }, 0],
  ])("%s seeks to %s", (_name, point, seconds) => {
    const { howl } = renderLoaded(URL_A, 80);
    vi.spyOn(track(), "getBoundingClientRect").mockReturnValue({ left: 0, width: 200 } as DOMRect);
    fireEvent.click(track(), point);
    expect(howl.calls).toEqual([`seek:${seconds}`]);
    expect(track()).toHaveAttribute("aria-valuenow", String(Math.round((seconds / 80) * 100)));
  });

  it.each([" ", "Enter"])("%j on the focused track seeks to the middle", async (key) => {
    const { howl } = renderLoaded(URL_A, 90);
    track().focus();
    await userEvent.setup().keyboard(key === " " ? " " : "{Enter}");
    expect(howl.calls).toEqual(["seek:45"]);
    expect(screen.getByText("0:45")).toBeInTheDocument();
  });

  it("ignores the track until loaded, and warns when asked to seek", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    render(<AudioPlayer audioUrl={URL_A} />);
    fireEvent.click(track(), { clientX: 10 });
    fireEvent.keyDown(track(), { key: "Enter" });
    expect(lastHowl().calls).toEqual([]);
    expect(warn).toHaveBeenCalledWith(AUDIO_LOG.cannotSeek);
  });

  it("keeps a closed view's player loaded and hands it to the next view of that URL", async () => {
    const first = renderLoaded(URL_A, 30);
    await userEvent.setup().click(playButton());
    first.unmount();
    expect(first.howl.calls).toEqual(["play", "stop"]);
    expect(first.howl.listenerCount()).toBe(0);

    render(<AudioPlayer audioUrl={URL_A} />);
    expect(FakeHowl.instances).toHaveLength(1);
    expect(playButton()).toBeEnabled();
    await userEvent.setup().click(playButton());
    expect(first.howl.calls.at(-1)).toBe("play");
    expect(playButton()).toHaveAccessibleName(AUDIO_PLAYER_LABELS.pause);
  });

  it("unloads a player that closes before it has loaded; it never enters the cache", () => {
    const view = render(<AudioPlayer audioUrl={URL_A} />);
    const howl = lastHowl();
    view.unmount();
    expect(howl.calls).toEqual(["unload"]);
    act(() => howl.finishLoad(10));
    render(<AudioPlayer audioUrl={URL_A} />);
    expect(FakeHowl.instances).toHaveLength(2);
  });

  it.each([
    ["a load error", (howl: FakeHowl) => howl.emit("loaderror", 1, "decode failed"), AUDIO_LOG.loadError],
    ["a play error", (howl: FakeHowl) => howl.emit("playerror", 1, "not allowed"), AUDIO_LOG.playError],
  ])("after %s the released player leaves the cache and the next view loads anew", (_name, fail, log) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const view = renderLoaded(URL_A, 30);
    act(() => fail(view.howl));
    expect(error).toHaveBeenCalledWith(log, expect.anything());
    expect(view.howl.state()).toBe("unloaded");
    expect(playButton()).toBeDisabled();
    view.unmount();

    render(<AudioPlayer audioUrl={URL_A} />);
    expect(FakeHowl.instances).toHaveLength(2);
    expect(lastHowl()).not.toBe(view.howl);
    expect(playButton()).toBeDisabled();
  });

  it("never hands out a cached player that something else unloaded", () => {
    const view = renderLoaded(URL_A, 30);
    view.unmount();
    view.howl.unload();
    render(<AudioPlayer audioUrl={URL_A} />);
    expect(FakeHowl.instances).toHaveLength(2);
  });

  it("a thrown play clears playing", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { howl } = renderLoaded();
    howl.failNextPlay = true;
    await userEvent.setup().click(playButton());
    expect(playButton()).toHaveAccessibleName(AUDIO_PLAYER_LABELS.play);
  });

  it("a new URL releases the old player and loads the new one", () => {
    const view = renderLoaded(URL_A, 30);
    view.rerender(<AudioPlayer audioUrl={URL_B} />);
    expect(view.howl.calls).toEqual(["stop"]);
    expect(lastHowl().options.src).toEqual([URL_B]);
    expect(playButton()).toBeDisabled();
    view.rerender(<AudioPlayer audioUrl={null} />);
    expect(playButton()).toBeDisabled();
    expect(FakeHowl.instances).toHaveLength(2);
  });
});

describe("an element the web engine leaves stuck after a seek", () => {
  // An audio element whose readiness and state the test sets; load() is recorded.
  function stuckElement(readyState: number, paused: boolean, currentTime: number) {
    const node = document.createElement("audio");
    Object.defineProperty(node, "readyState", { value: readyState, configurable: true });
    Object.defineProperty(node, "paused", { value: paused, configurable: true });
    Object.defineProperty(node, "seeking", { value: false, configurable: true });
    let time = currentTime;
    Object.defineProperty(node, "currentTime", { get: () => time, set: (t: number) => (time = t), configurable: true });
    const load = vi.spyOn(node, "load").mockImplementation(() => {});
    const play = vi.spyOn(node, "play").mockResolvedValue(undefined);
    return { node, load, play, setTime: (t: number) => (time = t) };
  }

  it("a play howler holds back waiting for data reloads the element once", async () => {
    const { howl } = renderLoaded(URL_A, 8);
    const el = stuckElement(HTMLMediaElement.HAVE_CURRENT_DATA, true, 4);
    howl._sounds = [{ _node: el.node }];
    howl.play = () => {
      howl.setState("loading");
      return 1;
    };
    await userEvent.click(playButton());
    expect(el.load).toHaveBeenCalledTimes(1);
    expect(el.play).not.toHaveBeenCalled();
  });

  it("an element playing with its time standing still is reloaded and resumed where it stood", async () => {
    let now = 0;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    const { howl } = renderLoaded(URL_A, 8);
    const el = stuckElement(HTMLMediaElement.HAVE_ENOUGH_DATA, false, 4);
    howl._sounds = [{ _node: el.node }];
    await userEvent.click(playButton());

    // Moving time is left alone.
    for (const t of [4.1, 4.2, 4.3]) {
      el.setTime(t);
      now += 600;
      runFrame();
    }
    expect(el.load).not.toHaveBeenCalled();

    now += 600;
    runFrame();
    now += 600;
    runFrame();
    expect(el.load).toHaveBeenCalledTimes(1);
    // Reloading resets the element; once it can play through, it goes on from where it stood.
    el.setTime(0);
    el.node.dispatchEvent(new Event("canplaythrough"));
    expect(el.node.currentTime).toBeCloseTo(4.3);
    expect(el.play).toHaveBeenCalledTimes(1);
    vi.restoreAllMocks();
  });
});
