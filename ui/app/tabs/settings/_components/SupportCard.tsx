"use client";

import { openUrl } from "@/shared/appshell/host";
import { FeedbackDialog } from "@/shared/components/dialogs/FeedbackDialog";
import { QuestionCircleIcon } from "@/shared/components/icons/icons";
import { PRIVACY_POLICY_PATH, TERMS_OF_USE_PATH } from "@/shared/config/routes";
import { cn } from "@/shared/lib/utils";
import { legalPagesUrl } from "@/shared/config/build";
import { SETTINGS_TEXTS as T } from "../_lib/settingsText";
import { DocumentIcon, ExternalLinkIcon } from "./icons";
import { SettingsCard, SettingsRow, TEXT_BUTTON } from "./SettingsCard";

function openLegalPage(path: string): void {
  openUrl(legalPagesUrl() + path).catch((error: unknown) => console.error(`Failed to open ${path}:`, error));
}

function ViewButton({ path }: { path: string }) {
  return (
    <button
      type="button"
      onClick={() => openLegalPage(path)}
      className={cn(TEXT_BUTTON, "text-blue-600 hover:bg-blue-50 hover:text-blue-800")}
    >
      {T.view}
      <ExternalLinkIcon className="h-4 w-4" />
    </button>
  );
}

export function SupportCard() {
  return (
    <SettingsCard title={T.supportCard}>
      <SettingsRow icon={QuestionCircleIcon} tile="green" title={T.supportTitle} line={T.supportLine}>
        <FeedbackDialog context="settings" />
      </SettingsRow>
      <SettingsRow icon={DocumentIcon} tile="amber" title={T.privacyTitle} line={T.privacyLine}>
        <ViewButton path={PRIVACY_POLICY_PATH} />
      </SettingsRow>
      <SettingsRow icon={DocumentIcon} tile="indigo" title={T.termsTitle} line={T.termsLine}>
        <ViewButton path={TERMS_OF_USE_PATH} />
      </SettingsRow>
    </SettingsCard>
  );
}
