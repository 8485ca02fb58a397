"use client";

import type { Howl } from "howler";
import { useCallback, useEffect, useRef, useState } from "react";
import { AUDIO_LOG } from "./audioLog";
import { createHowl } from "./createHowl";
import { formatTime } from "./formatTime";
import { watchFrozenPlayback } from "./frozenPlayback";
import { reloadHeldBackElement } from "./heldBackPlay";
import { cachedPlayer, forgetPlayer, isKept, keepPlayer } from "./playerCache";
import { progressLoop } from "./progressLoop";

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

  useEffect(() => {
    if (!audioUrl) return;

    let released = false;
    let howl = cachedPlayer(audioUrl);
    const fromCache = howl !== undefined;
    if (!howl) howl = createHowl(audioUrl);
    const player = howl;
    howlRef.current = player;

    const frozen = watchFrozenPlayback();
    const loop = progressLoop(() => {
      // A seek while playing restarts the element inside howler, which can be held back too.
      reloadHeldBackElement(player);
      frozen.check(player);
      const position = player.seek();
      const length = player.duration();
      if (typeof position === "number" && position >= 0 && length > 0) {
        setCurrentTime(position);
        setDuration(length);
      }
    });
    const startLoop = () => {
      frozen.reset();
      loop.start();
    };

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
      loop.stop();
      detach();
      if (unload) {
        forgetPlayer(player);
        player.unload();
      } else if (isKept(audioUrl, player)) {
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
      keepPlayer(audioUrl!, player);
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
      loop.stop();
    }
    function onEnd() {
      setIsPlaying(false);
      setCurrentTime(0);
      loop.stop();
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
