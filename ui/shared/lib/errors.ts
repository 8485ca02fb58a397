// Anything can be thrown: the host's commands reject with plain text, and only an Error
// carries a message of its own. Every thrown value is turned into text here.

/** An Error's message; anything else, or an Error without one, gives `fallback` (the value as text by default). */
export function errorMessage(error: unknown, fallback: string = String(error)): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

/** The thrown value as an Error: itself when it is one, else a new one with `message` (the value as text by default). */
export function asError(error: unknown, message: string = String(error)): Error {
  return error instanceof Error ? error : new Error(message);
}

/** Only the kind of a failure, for logs that must not quote what a call was given. */
export function errorName(error: unknown): string {
  return error instanceof Error ? error.name : "unknown error";
}
