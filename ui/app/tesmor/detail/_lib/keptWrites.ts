// The detail page shows what this machine holds over what the store answered: an edit kept
// here and not yet stored is the newer text.
import type { KeptTesmorWrites, TesmorAllData } from "@/shared/services/tesmorStore";

export function withKeptWrites(read: TesmorAllData, kept: KeptTesmorWrites): TesmorAllData {
  if (kept.deleted) return { ...read, displayData: null };
  const shown = { ...read };
  const name: unknown = kept.tesmor?.name;
  if (shown.displayData && typeof name === "string") shown.displayData = { ...shown.displayData, name };
  const noteText: unknown = kept.data.noteData?.noteText;
  if (typeof noteText === "string") shown.notes = noteText;
  // The stored HTML is older than the Markdown typed here, which the editor must open on.
  const noteMD: unknown = kept.data.userNotes?.noteMD;
  if (typeof noteMD === "string") shown.userNotes = { noteMD, noteHTML: "" };
  const messages: unknown = kept.data.chatMessages?.messages;
  if (Array.isArray(messages)) shown.chatMessages = messages as TesmorAllData["chatMessages"];
  return shown;
}
