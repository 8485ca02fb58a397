// Texts of the chat sidebar of the tesmor detail page.

export const CHAT_TEXTS = {
  placeholder: "Ask about the meeting...",
  typing: "Tesmors AI is typing...",
  failed: "An error occurred. Please try again.",
  collapse: "Collapse chat",
  send: "Send message",
  suggestions: ["Write summary", "List action items", "Draft a follow-up email"],
} as const;

export const welcomeText = (tesmorName: string) =>
  `Hi! I'm here to assist you with your note: ${tesmorName}. How can I help?`;
