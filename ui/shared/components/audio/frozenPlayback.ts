import type { Howl } from "howler";
import { reloadElement, soundNodes } from "./audioElements";
import { AUDIO_LOG } from "./audioLog";

// A flush seek while playing can also leave the element playing in name only: not paused,
// enough data, its time standing still. A reload, then the same position, starts it again.
const FROZEN_AFTER_MS = 1000;

function restartFrozenElement(node: HTMLMediaElement): void {
  const position = node.currentTime;
  reloadElement(node, () => {
    node.currentTime = position;
    node.play()?.catch((error: unknown) => console.error(AUDIO_LOG.playError, error));
  });
}

export interface FrozenPlaybackWatch {
  /** Starts watching afresh, as playing starts. */
  reset: () => void;
  /** Looks at the player's element once; called every frame while playing. */
  check: (howl: Howl) => void;
}

/** Restarts the player's element when its time has stood still for a while during play. */
export function watchFrozenPlayback(): FrozenPlaybackWatch {
  // The element's time and since when it has stood still.
  let time = -1;
  let since = 0;
  return {
    reset() {
      time = -1;
      since = performance.now();
    },
    check(howl) {
      const node = soundNodes(howl)[0] ?? null;
      const now = performance.now();
      if (!node || node.paused || node.seeking || node.currentTime !== time) {
        time = node?.currentTime ?? -1;
        since = now;
      } else if (howl.playing() && now - since > FROZEN_AFTER_MS) {
        since = now;
        restartFrozenElement(node);
      }
    },
  };
}
