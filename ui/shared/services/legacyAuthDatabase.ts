// What earlier builds left on disk for sign-in, removed at start-up.

/** The database where earlier builds kept the signed-in user. */
export const LEGACY_AUTH_DATABASE = "firebaseLocalStorageDb";

// A user kept there by an earlier build is not read any more; its tokens should not stay on
// disk. Nothing waits for this.
export function dropLegacyAuthDatabase(): void {
  try {
    if (typeof indexedDB !== "undefined") indexedDB.deleteDatabase(LEGACY_AUTH_DATABASE);
  } catch (error) {
    console.warn("[AUTH] Could not remove the old sign-in database:", error);
  }
}
