// Texts of the home page, its upcoming meetings and its tesmor list.
export const HOME_TEXTS = {
  loadingTesmors: "Loading your tesmors...",
  waitingForStore: "Waiting for the connection. Your tesmors show as soon as they can be read.",
  tesmorsError: "Error loading tesmors: ",
  tryAgainLink: "Try again",
  noTesmors: "No tesmors yet, ",
  earlierToday: "EARLIER TODAY",
  openMeeting: "Open meeting: ",
  readFailed: "Failed to load tesmors data",
  listenFailed: "Failed to listen for tesmors updates",
  tesmorsContextMissing: "useTesmors must be used within a TesmorsProvider",
} as const;

export const UPCOMING_TEXTS = {
  heading: "Upcoming",
  signIn: "Sign in to see your upcoming meetings",
  connect: "Connect your Google Calendar to see upcoming meetings",
  failed: "Failed to load calendar events",
  tryAgain: "Try Again",
  empty: "No upcoming meetings found",
  start: "Start",
  startNow: "Start now",
  calendarIconAlt: "Google Calendar",
} as const;

export const CONNECT_TEXTS = {
  connect: "Connect Calendar",
  connected: "Calendar Connected",
  alreadyConnected: "Calendar already connected",
  failed: "Failed to connect calendar",
  failedDescription: "Please try again",
} as const;

export const GOOGLE_CALENDAR_ICON = "/icons/googleCalendarIcon.png";
export const YOUTUBE_ICON = "/icons/youtube.png";
export const VIDEO_ICON_ALT = "Video Recording";

export const KEPT_TEXTS = {
  heading: "WAITING TO BE PROCESSED",
  untitled: "Untitled Meeting",
  kept: "Kept on this computer, processed once the network is back",
  stopped: "Kept on this computer; processing stopped, open it to try again",
  /** Followed by why, for a meeting nothing can mend (open it to remove it). */
  stoppedFor: "Processing stopped: ",
  openMeeting: "Open waiting meeting: ",
} as const;
