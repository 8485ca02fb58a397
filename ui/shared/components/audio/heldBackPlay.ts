import type { Howl } from "howler";
import { reloadElement, soundNodes } from "./audioElements";

// After a seek while paused (stop() seeks too), this web engine can leave the audio element
// short of "enough data" for good, though the whole file is buffered. howler then holds the
// play back (its state turns to "loading") and waits for a "canplaythrough" that never comes;
// starting the element by hand does not help either: it then stays frozen at the seek target,
// or plays with howler none the wiser, so pause and progress are lost. Reloading the element
// gets it a fresh media pipeline: its "canplaythrough" completes howler's held play, which
// seeks to the kept position first.
export function reloadHeldBackElement(howl: Howl): void {
  if (howl.state() !== "loading") return;
  for (const node of soundNodes(howl)) {
    if (node.paused && node.readyState < HTMLMediaElement.HAVE_FUTURE_DATA) reloadElement(node);
  }
}
