// What the document store's errors say about trying again.

// Codes the store answers for a request it will never take; anything else may pass on a new try.
const FINAL_CODES = new Set([
  "permission-denied",
  "not-found",
  "invalid-argument",
  "failed-precondition",
  "already-exists",
  "out-of-range",
  "unauthenticated",
]);

/** The store's error code of `error` (a FirebaseError's `code`), if it has one. */
export function storeErrorCode(error: unknown): string | undefined {
  if (!error || typeof error !== "object") return undefined;
  const code = (error as { code?: unknown }).code;
  return typeof code === "string" ? code : undefined;
}

/** The store will answer the same request the same way: it is no use trying again. */
export const isFinalStoreError = (error: unknown) => FINAL_CODES.has(storeErrorCode(error) ?? "");
