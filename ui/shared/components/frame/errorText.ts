// Texts of the error boundaries' content.

export const ERROR_TEXTS = {
  heading: "Something went wrong!",
  fallbackMessage: "An unexpected error occurred",
  retry: "Try again",
} as const;
