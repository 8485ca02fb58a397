"use client";

import { Howl, Howler } from "howler";
import { useCallback, useEffect, useRef, useState } from "react";

export const AUDIO_LOG = {
  loadError: "Howl: Error loading audio:",
  playError: "Howl: Error playing audio:",
  cannotPlay: "Cannot play: No Howl instance or audio not loaded",
  cannotSeek: "Cannot seek: Howl instance not ready or audio not loaded",
} as const;

// Every player here streams through an audio element. Left on, howler would also open a Web
// Audio context: an output stream rendering silence for the life of the page, and a mobile
// "unlock" buffer replayed on every click and key press, as its end is never reported here.
Howler.usingWebAudio = false;
Howler.autoUnlock = false;

// After a seek while paused (stop() seeks too), this web engine can leave the audio element
// short of "enough data" for good, though the whole file is buffered. howler then holds the
// play back (its state turns to "loading") and waits for a "canplaythrough" that never comes;
// starting the element by hand does not help either: it then stays frozen at the seek target,
// or plays with howler none the wiser, so pause and progress are lost. Reloading the element
// gets it a fresh media pipeline: its "canplaythrough" completes howler's held play, which
// seeks to the kept position first.
const reloading = new WeakSet<HTMLMediaElement>();

// howler keeps its audio elements private; there is no public way to them.
function soundNodes(howl: Howl): HTMLMediaElement[] {
  const sounds = (howl as unknown as { _sounds?: { _node?: unknown }[] })._sounds ?? [];
  return sounds.map((sound) => sound._node).filter((node) => node instanceof HTMLMediaElement);
}

function reloadHeldBackElement(howl: Howl): void {
  if (howl.state() !== "loading") return;
  for (const node of soundNodes(howl)) {
    if (!reloading.has(node) && node.paused && node.readyState < HTMLMediaElement.HAVE_FUTURE_DATA) {
      reloading.add(node);
      node.addEventListener("canplaythrough", () => reloading.delete(node), { once: true });
      node.load();
    }
  }
}

// A flush seek while playing can also leave the element playing in name only: not paused,
// enough data, its time standing still. A reload, then the same position, starts it again.
const FROZEN_AFTER_MS = 1000;

function restartFrozenElement(node: HTMLMediaElement): void {
  if (reloading.has(node)) return;
  const position = node.currentTime;
  reloading.add(node);
  node.addEventListener(
    "canplaythrough",
    () => {
      reloading.delete(node);
      node.currentTime = position;
      node.play()?.catch((error: unknown) => console.error(AUDIO_LOG.playError, error));
    },
    { once: true },
  );
  node.load();
}

// Loaded players by URL, for as long as the page is loaded. A player in here
// stays loaded: a view that goes away only stops it, and a player that fails
// leaves the map before it is unloaded, so the map never hands out a dead one.
const loadedPlayers = new Map<string, Howl>();

function cachedPlayer(url: string): Howl | undefined {
  const howl = loadedPlayers.get(url);
  if (howl && howl.state() !== "loaded") {
    loadedPlayers.delete(url);
    return undefined;
  }
  return howl;
}

function evict(howl: Howl): void {
  for (const [url, cached] of loadedPlayers) {
    if (cached === howl) loadedPlayers.delete(url);
  }
}

/** Test hooks for the page-wide player cache. */
export const playerCache = {
  get: (url: string) => cachedPlayer(url),
  size: () => loadedPlayers.size,
  clear: () => loadedPlayers.clear(),
};

/** m:ss, the minutes not padded: 65.7 reads 1:05, 3600 reads 60:00. */
export function formatTime(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const minutes = Math.floor(whole / 60);
  return `${minutes}:${String(whole % 60).padStart(2, "0")}`;
}

export interface AudioPlayerControls {
  isPlaying: boolean;
  currentTime: number;
  duration: number;
  isLoaded: boolean;
  togglePlay: () => void;
  seek: (seconds: number) => void;
  formatTime: (seconds: number) => string;
}

/** Plays one URL through howler.js (HTML5 audio, so long files stream). */
export function useAudioPlayer(audioUrl: string | null): AudioPlayerControls {
  const [isPlaying, setIsPlaying] = useState(false);
  const [currentTime, setCurrentTime] = useState(0);
  const [duration, setDuration] = useState(0);
  const [isLoaded, setIsLoaded] = useState(false);

  const howlRef = useRef<Howl | null>(null);
  const playingRef = useRef(false);
  const frameRef = useRef<number | null>(null);

  useEffect(() => {
    if (!audioUrl) return;

    let released = false;
    // The element's time and since when it has stood still, while the loop runs.
    const watch = { time: -1, since: 0 };
    const stopLoop = () => {
      playingRef.current = false;
      if (frameRef.current !== null) {
        cancelAnimationFrame(frameRef.current);
        frameRef.current = null;
      }
    };
    const step = () => {
      frameRef.current = null;
      const howl = howlRef.current;
      if (!playingRef.current || !howl) return;
      // A seek while playing restarts the element inside howler, which can be held back too.
      reloadHeldBackElement(howl);
      const node = soundNodes(howl)[0] ?? null;
      const now = performance.now();
      if (!node || node.paused || node.seeking || node.currentTime !== watch.time) {
        watch.time = node?.currentTime ?? -1;
        watch.since = now;
      } else if (howl.playing() && now - watch.since > FROZEN_AFTER_MS) {
        watch.since = now;
        restartFrozenElement(node);
      }
      const position = howl.seek();
      const length = howl.duration();
      if (typeof position === "number" && position >= 0 && length > 0) {
        setCurrentTime(position);
        setDuration(length);
      }
      frameRef.current = requestAnimationFrame(step);
    };
    const startLoop = () => {
      playingRef.current = true;
      watch.time = -1;
      watch.since = performance.now();
      if (frameRef.current === null) frameRef.current = requestAnimationFrame(step);
    };

    let howl = cachedPlayer(audioUrl);
    const fromCache = howl !== undefined;
    if (!howl) {
      howl = new Howl({
        src: [audioUrl],
        html5: true,
        format: ["wav", "m4a"],
        preload: true,
        volume: 1,
      });
    }
    const player = howl;
    howlRef.current = player;

    const detach = () => {
      player.off("load", onLoad);
      player.off("loaderror", onLoadError);
      player.off("play", onPlay);
      player.off("playerror", onPlayError);
      player.off("pause", onPauseOrStop);
      player.off("stop", onPauseOrStop);
      player.off("end", onEnd);
      player.off("seek", onSeek);
    };

    // Stops the loop and lets go of the player; a cached one is kept loaded for
    // the next view, any other is unloaded.
    const release = (unload: boolean) => {
      if (released) return;
      released = true;
      stopLoop();
      detach();
      if (unload) {
        evict(player);
        player.unload();
      } else if (loadedPlayers.get(audioUrl) === player) {
        player.stop();
      } else {
        player.unload();
      }
      if (howlRef.current === player) howlRef.current = null;
      setIsLoaded(false);
      setIsPlaying(false);
      setCurrentTime(0);
      setDuration(0);
    };

    function onLoad() {
      if (released) return;
      loadedPlayers.set(audioUrl!, player);
      setIsLoaded(true);
      setDuration(player.duration());
    }
    function onLoadError(_id: number, error: unknown) {
      console.error(AUDIO_LOG.loadError, error);
      release(true);
    }
    function onPlay() {
      setIsPlaying(true);
      setDuration(player.duration());
      const position = player.seek();
      if (typeof position === "number") setCurrentTime(position);
      startLoop();
    }
    function onPlayError(_id: number, error: unknown) {
      console.error(AUDIO_LOG.playError, error);
      setIsPlaying(false);
      release(true);
    }
    function onPauseOrStop() {
      setIsPlaying(false);
      stopLoop();
    }
    function onEnd() {
      setIsPlaying(false);
      setCurrentTime(0);
      stopLoop();
    }
    function onSeek() {
      const position = player.seek();
      if (typeof position === "number") setCurrentTime(position);
    }

    player.on("load", onLoad);
    player.on("loaderror", onLoadError);
    player.on("play", onPlay);
    player.on("playerror", onPlayError);
    player.on("pause", onPauseOrStop);
    player.on("stop", onPauseOrStop);
    player.on("end", onEnd);
    player.on("seek", onSeek);

    if (fromCache) {
      // A state update in the effect body is what taking a ready player means.
      // eslint-disable-next-line react-hooks/set-state-in-effect
      setIsLoaded(true);
      setDuration(player.duration());
    }

    return () => release(false);
  }, [audioUrl]);

  const togglePlay = useCallback(() => {
    const howl = howlRef.current;
    if (!howl || !isLoaded) {
      console.warn(AUDIO_LOG.cannotPlay);
      return;
    }
    try {
      if (isPlaying) howl.pause();
      else {
        howl.play();
        reloadHeldBackElement(howl);
      }
    } catch (error) {
      console.error(AUDIO_LOG.playError, error);
      setIsPlaying(false);
    }
  }, [isLoaded, isPlaying]);

  const seek = useCallback(
    (seconds: number) => {
      const howl = howlRef.current;
      if (!howl || !isLoaded) {
        console.warn(AUDIO_LOG.cannotSeek);
        return;
      }
      howl.seek(seconds);
      setCurrentTime(seconds);
    },
    [isLoaded],
  );

  return { isPlaying, currentTime, duration, isLoaded, togglePlay, seek, formatTime };
}
