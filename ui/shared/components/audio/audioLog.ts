/** What the player writes to the console; nothing of it reaches the user. */
export const AUDIO_LOG = {
  loadError: "Howl: Error loading audio:",
  playError: "Howl: Error playing audio:",
  cannotPlay: "Cannot play: No Howl instance or audio not loaded",
  cannotSeek: "Cannot seek: Howl instance not ready or audio not loaded",
} as const;
