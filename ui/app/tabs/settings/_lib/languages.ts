// Languages offered for the transcript and the notes, in the order shown.
import { NOTES_LANGUAGE_KEY, TRANSCRIPT_LANGUAGE_KEY } from "@/shared/storage/keys";

export interface Language {
  code: string;
  label: string;
}

export const LANGUAGES: readonly Language[] = [
  { code: "en", label: "English" },
  { code: "es", label: "Spanish" },
  { code: "fr", label: "French" },
  { code: "de", label: "German" },
  { code: "it", label: "Italian" },
  { code: "pt", label: "Portuguese" },
  { code: "ru", label: "Russian" },
  { code: "zh", label: "Chinese" },
  { code: "ja", label: "Japanese" },
  { code: "ko", label: "Korean" },
  { code: "ar", label: "Arabic" },
  { code: "hi", label: "Hindi" },
  { code: "bn", label: "Bengali" },
  { code: "pa", label: "Punjabi" },
  { code: "jv", label: "Javanese" },
  { code: "ms", label: "Malay" },
  { code: "th", label: "Thai" },
  { code: "vi", label: "Vietnamese" },
  { code: "id", label: "Indonesian" },
  { code: "tl", label: "Tagalog" },
  { code: "tr", label: "Turkish" },
  { code: "nl", label: "Dutch" },
  { code: "sv", label: "Swedish" },
  { code: "no", label: "Norwegian" },
  { code: "da", label: "Danish" },
  { code: "fi", label: "Finnish" },
  { code: "pl", label: "Polish" },
  { code: "cs", label: "Czech" },
  { code: "sk", label: "Slovak" },
  { code: "hu", label: "Hungarian" },
  { code: "ro", label: "Romanian" },
  { code: "bg", label: "Bulgarian" },
  { code: "el", label: "Greek" },
  { code: "he", label: "Hebrew" },
  { code: "uk", label: "Ukrainian" },
];

export const DEFAULT_LANGUAGE = "en";

export type LanguageSetting = "transcript" | "notes";

/** The stored key of a setting: its name followed by "Language". */
export const LANGUAGE_KEYS: Record<LanguageSetting, string> = {
  transcript: TRANSCRIPT_LANGUAGE_KEY,
  notes: NOTES_LANGUAGE_KEY,
};

/** The stored code, unchecked against the list (an older or newer build may know more), or the default. */
export function readLanguage(setting: LanguageSetting): string {
  try {
    return localStorage.getItem(LANGUAGE_KEYS[setting]) ?? DEFAULT_LANGUAGE;
  } catch {
    return DEFAULT_LANGUAGE;
  }
}

export function storeLanguage(setting: LanguageSetting, code: string): void {
  try {
    localStorage.setItem(LANGUAGE_KEYS[setting], code);
  } catch (error) {
    console.error(`Failed to store the ${setting} language:`, error);
  }
}
