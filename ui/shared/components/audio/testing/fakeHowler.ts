// Stand-in for howler.js in unit tests: `vi.mock("howler", () => fakeHowler)`.
// Each Howl records its options and lets the test fire its events.
type Handler = (...args: unknown[]) => void;

export class FakeHowl {
  static instances: FakeHowl[] = [];

  readonly options: Record<string, unknown>;
  private handlers = new Map<string, Set<Handler>>();
  private loadState: "unloaded" | "loading" | "loaded" = "loading";
  private length = 0;
  private position = 0;
  private isPlaying = false;
  calls: string[] = [];
  /** Makes the next play() throw. */
  failNextPlay = false;
  /** howler's own sound records; a test may give the first an audio element. */
  _sounds: { _node?: unknown }[] = [{}];

  constructor(options: Record<string, unknown>) {
    this.options = options;
    FakeHowl.instances.push(this);
  }

  on(event: string, handler: Handler) {
    if (!this.handlers.has(event)) this.handlers.set(event, new Set());
    this.handlers.get(event)!.add(handler);
    return this;
  }

  off(event: string, handler?: Handler) {
    if (handler) this.handlers.get(event)?.delete(handler);
    else this.handlers.delete(event);
    return this;
  }

  listenerCount(): number {
    let n = 0;
    for (const set of this.handlers.values()) n += set.size;
    return n;
  }

  emit(event: string, ...args: unknown[]) {
    for (const handler of Array.from(this.handlers.get(event) ?? [])) handler(...args);
  }

  /** Finishes loading with the given length in seconds. */
  finishLoad(seconds: number) {
    this.loadState = "loaded";
    this.length = seconds;
    this.emit("load");
  }

  /** Sets what state() answers, e.g. "loading" while howler holds a play back. */
  setState(state: "unloaded" | "loading" | "loaded") {
    this.loadState = state;
  }

  /** The audio moves on by itself, as playback does. */
  advanceTo(seconds: number) {
    this.position = seconds;
  }

  state() {
    return this.loadState;
  }
  duration() {
    return this.length;
  }
  playing() {
    return this.isPlaying;
  }
  seek(to?: number): number | this {
    if (to === undefined) return this.position;
    this.calls.push(`seek:${to}`);
    this.position = to;
    this.emit("seek", 1);
    return this;
  }
  play() {
    this.calls.push("play");
    if (this.failNextPlay) {
      this.failNextPlay = false;
      throw new Error("play refused");
    }
    this.isPlaying = true;
    this.emit("play", 1);
    return 1;
  }
  pause() {
    this.calls.push("pause");
    this.isPlaying = false;
    this.emit("pause", 1);
    return this;
  }
  stop() {
    this.calls.push("stop");
    this.isPlaying = false;
    this.position = 0;
    this.emit("stop", 1);
    return this;
  }
  unload() {
    this.calls.push("unload");
    this.loadState = "unloaded";
    this.isPlaying = false;
    this.handlers.clear();
  }
}

export const fakeHowler = { Howl: FakeHowl, Howler: {} };

/** Unloads every Howl made and forgets them, so that no player kept by the page outlives a test. */
export function resetFakeHowler(): void {
  for (const howl of FakeHowl.instances) howl.unload();
  FakeHowl.instances = [];
}

/** The Howl made most recently. */
export function lastHowl(): FakeHowl {
  const howl = FakeHowl.instances[FakeHowl.instances.length - 1];
  if (!howl) throw new Error("no Howl was made");
  return howl;
}
