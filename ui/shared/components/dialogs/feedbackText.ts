// Texts of the support and feedback dialog.

export const FEEDBACK_TEXTS = {
  trigger: "Support & Feedback",
  title: "Support & Feedback Request",
  apology: "We're sorry you had a negative experience. Please tell us what went wrong.",
  placeholder: "Describe your issue or question...",
  cancel: "Cancel",
  submit: "Submit",
  blank: "Please enter some feedback before submitting.",
  failed: "Failed to submit feedback. Please try again later.",
  log: "Error submitting feedback:",
} as const;

/** The description of the form with its own trigger. */
export const ownTriggerDescription = (email: string | null | undefined) =>
  `Be as detailed as possible. We'll get back to you within 1 business day. To ${email || "your email address"}`;

/** The description of the form whose open state the caller owns. */
export const ownedDescription = (email: string | null | undefined) =>
  `Be as detailed as possible. We'll get back to you within 1 business day to: ${
    email || "unknown email address please include your email in your message."
  }`;

export const submittedMessage = (email: string | null | undefined) =>
  `Feedback submitted! We'll get back to you within 1 business day${email ? ` at ${email}` : ""}.`;
