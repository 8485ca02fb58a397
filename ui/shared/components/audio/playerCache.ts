import type { Howl } from "howler";

// Loaded players by URL, for as long as the page is loaded. A player in here
// stays loaded: a view that goes away only stops it, and a player that fails
// leaves the map before it is unloaded, so the map never hands out a dead one.
const loadedPlayers = new Map<string, Howl>();

/** The URL's kept player, while it is still loaded. */
export function cachedPlayer(url: string): Howl | undefined {
  const howl = loadedPlayers.get(url);
  if (howl && howl.state() !== "loaded") {
    loadedPlayers.delete(url);
    return undefined;
  }
  return howl;
}

/** Keeps a player that has loaded for the next view of its URL. */
export function keepPlayer(url: string, howl: Howl): void {
  loadedPlayers.set(url, howl);
}

/** Whether this player is the one kept for the URL. */
export function isKept(url: string, howl: Howl): boolean {
  return loadedPlayers.get(url) === howl;
}

/** Lets go of a player that is about to be unloaded. */
export function forgetPlayer(howl: Howl): void {
  for (const [url, cached] of loadedPlayers) {
    if (cached === howl) loadedPlayers.delete(url);
  }
}
