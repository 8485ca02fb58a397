// Texts of the entry page and the not-found page.

export const ENTRY_TEXTS = {
  heading: "Tesmors",
  logoAlt: "Tesmors Logo",
} as const;

export const NOT_FOUND_TEXTS = {
  heading: "Page Not Found",
  message: "The page you are looking for does not exist or has been moved.",
  home: "Return to Home",
} as const;
