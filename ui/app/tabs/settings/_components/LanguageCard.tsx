"use client";

import { LANGUAGES, type LanguageSetting } from "../_lib/languages";
import { SETTINGS_TEXTS as T } from "../_lib/settingsText";
import { ChevronDownIcon, GlobeIcon, LanguagesIcon } from "./icons";
import { SettingsCard, SettingsRow } from "./SettingsCard";

function LanguageSelect({
  label,
  value,
  onChange,
}: {
  label: string;
  value: string;
  onChange: (code: string) => void;
}) {
  const known = LANGUAGES.some((language) => language.code === value);
  return (
    <div className="relative">
      <select
        aria-label={label}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        className="min-w-[180px] appearance-none rounded-lg border border-gray-300 bg-white py-2.5 pr-10 pl-4 text-sm text-gray-800 shadow-sm focus:ring-2 focus:ring-blue-500 focus:outline-none"
      >
        {/* A stored code this build does not list is shown as it is, not replaced. */}
        {!known && <option value={value}>{value}</option>}
        {LANGUAGES.map((language) => (
          <option key={language.code} value={language.code}>
            {language.label}
          </option>
        ))}
      </select>
      <ChevronDownIcon className="pointer-events-none absolute top-1/2 right-2.5 h-5 w-5 -translate-y-1/2 text-gray-500" />
    </div>
  );
}

export function LanguageCard({
  languages,
  onChange,
}: {
  languages: Record<LanguageSetting, string>;
  onChange: (setting: LanguageSetting, code: string) => void;
}) {
  return (
    <SettingsCard title={T.languageCard}>
      <SettingsRow icon={GlobeIcon} tile="blue" title={T.transcriptTitle} line={T.transcriptLine}>
        <LanguageSelect
          label={T.transcriptTitle}
          value={languages.transcript}
          onChange={(code) => onChange("transcript", code)}
        />
      </SettingsRow>
      <SettingsRow icon={LanguagesIcon} tile="purple" title={T.notesTitle} line={T.notesLine}>
        <LanguageSelect label={T.notesTitle} value={languages.notes} onChange={(code) => onChange("notes", code)} />
      </SettingsRow>
    </SettingsCard>
  );
}
