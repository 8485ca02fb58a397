export interface ProgressLoop {
  start: () => void;
  stop: () => void;
}

/** Calls `onFrame` once per animation frame from start() until stop(). */
export function progressLoop(onFrame: () => void): ProgressLoop {
  let running = false;
  let frame: number | null = null;
  const step = () => {
    frame = null;
    if (!running) return;
    onFrame();
    frame = requestAnimationFrame(step);
  };
  return {
    start() {
      running = true;
      if (frame === null) frame = requestAnimationFrame(step);
    },
    stop() {
      running = false;
      if (frame !== null) {
        cancelAnimationFrame(frame);
        frame = null;
      }
    },
  };
}
