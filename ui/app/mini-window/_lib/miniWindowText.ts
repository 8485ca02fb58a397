export const OPEN_LABEL = "Open in Tesmors";
export const WAVEFORM_LABEL = "Audio Waveform";
export const ELAPSED_SUFFIX = " elapsed";
