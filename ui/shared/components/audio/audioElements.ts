import type { Howl } from "howler";

// howler keeps its audio elements private; there is no public way to them.
export function soundNodes(howl: Howl): HTMLMediaElement[] {
  const sounds = (howl as unknown as { _sounds?: { _node?: unknown }[] })._sounds ?? [];
  return sounds.map((sound) => sound._node).filter((node) => node instanceof HTMLMediaElement);
}

const reloading = new WeakSet<HTMLMediaElement>();

/**
 * Reloads an element, which gets it a fresh media pipeline, unless a reload of it is under
 * way; `ready` runs once it can play through.
 */
export function reloadElement(node: HTMLMediaElement, ready?: () => void): void {
  if (reloading.has(node)) return;
  reloading.add(node);
  node.addEventListener(
    "canplaythrough",
    () => {
      reloading.delete(node);
      ready?.();
    },
    { once: true },
  );
  node.load();
}
