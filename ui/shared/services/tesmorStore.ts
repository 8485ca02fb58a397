// The store of a user's tesmors and user document, as one module for its callers: the shapes,
// reads, writes (and the writes kept on this machine), the calendar tokens and feedback each live in a file of their own.
export * from "./tesmorTypes";
export * from "./tesmorReads";
export * from "./tesmorWrites";
export * from "./keptWrites";
export * from "./storeErrors";
export * from "./calendarTokenStore";
export * from "./feedbackStore";
