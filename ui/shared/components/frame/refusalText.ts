// Texts that tell the user of a change the document store refused for good.
import { storeErrorCode, type KeptWriteRefusal } from "@/shared/services/tesmorStore";

export const REFUSAL_TEXTS = {
  what: {
    userNotes: "your notes",
    noteData: "the meeting notes",
    chatMessages: "the chat",
    transcriptData: "the transcript",
    title: "the meeting title",
    sharing: "the sharing setting",
    meeting: "the meeting",
    deletion: "the deletion of a meeting",
    feedback: "your feedback",
    account: "your account settings",
    other: "a change",
  },
  tooLarge: "The store did not take it (it may be too large).",
  denied: "The store refused it for this account.",
  gone: "The meeting is no longer in the store.",
  refused: "The store refused it.",
  onScreen: "What you entered is still on this screen.",
  madeEarlier: "It was made earlier on this computer and could not be saved.",
  dismiss: "Dismiss",
} as const;

/** Refusals stay up longer than other toasts: what they name is lost once the screen goes. */
export const REFUSAL_TOAST_MS = 15000;

const notSavedTitle = (what: string) => `Not saved: ${what}`;

function whatOf({ path, op, fields }: KeptWriteRefusal["changes"][number]): string {
  const { what } = REFUSAL_TEXTS;
  const parts = path.split("/");
  if (parts[0] === "feedback") return what.feedback;
  if (parts[0] !== "users") return what.other;
  if (parts.length === 2) return what.account;
  if (parts.length === 6 && parts[4] === "data") {
    return (what as Record<string, string>)[parts[5]] ?? what.other;
  }
  if (parts.length !== 4) return what.other;
  if (op === "delete") return what.deletion;
  if (fields && "isLinkEnabled" in fields) return what.sharing;
  if (fields && "name" in fields && Object.keys(fields).length === 1) return what.title;
  return what.meeting;
}

function reasonOf(error: unknown): string {
  const code = storeErrorCode(error);
  if (code === "invalid-argument" || code === "out-of-range") return REFUSAL_TEXTS.tooLarge;
  if (code === "permission-denied" || code === "unauthenticated") return REFUSAL_TEXTS.denied;
  if (code === "not-found") return REFUSAL_TEXTS.gone;
  return REFUSAL_TEXTS.refused;
}

/** The toast's title and description; `onScreen` when the screen that made the change still shows it. */
export function refusalMessage(refusal: KeptWriteRefusal, onScreen: boolean): { title: string; description: string } {
  const whats = [...new Set(refusal.changes.map(whatOf))];
  return {
    title: notSavedTitle(whats.join(", ")),
    description: `${reasonOf(refusal.error)} ${onScreen ? REFUSAL_TEXTS.onScreen : REFUSAL_TEXTS.madeEarlier}`,
  };
}
