"use client";

import { useEffect, useState } from "react";
import { getAppVersion } from "@/shared/appshell/host";
import { toast } from "@/shared/components/ui/toast";
import { usePermissions } from "@/shared/providers/PermissionsContext";
import { AccountCard } from "./_components/AccountCard";
import { IntegrationsCard } from "./_components/IntegrationsCard";
import { LanguageCard } from "./_components/LanguageCard";
import { PermissionsCard } from "./_components/PermissionsCard";
import { SupportCard } from "./_components/SupportCard";
import { DEFAULT_LANGUAGE, readLanguage, storeLanguage, type LanguageSetting } from "./_lib/languages";
import { RESTART_TOAST_MS, SETTINGS_TEXTS as T } from "./_lib/settingsText";

// One toast however often the flag is seen.
const RESTART_TOAST_ID = "settings-restart-needed";

export default function SettingsPage() {
  const { refreshPermissions, needsRestart } = usePermissions();
  const [languages, setLanguages] = useState<Record<LanguageSetting, string>>({
    transcript: DEFAULT_LANGUAGE,
    notes: DEFAULT_LANGUAGE,
  });
  const [version, setVersion] = useState<string>(T.unknownVersion);

  useEffect(() => {
    let current = true;
    getAppVersion().then(
      (text) => current && setVersion(String(text)),
      (error: unknown) => console.error("Failed to read the app version:", error),
    );
    // Storage is read after hydration: the exported page is rendered without it.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setLanguages({ transcript: readLanguage("transcript"), notes: readLanguage("notes") });
    void refreshPermissions().catch(() => {});
    return () => {
      current = false;
    };
    // Once per visit of the page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (!needsRestart) return;
    toast.info(T.restartToast, {
      id: RESTART_TOAST_ID,
      duration: RESTART_TOAST_MS,
      action: { label: T.dismiss, onClick: () => {} },
    });
  }, [needsRestart]);

  const changeLanguage = (setting: LanguageSetting, code: string) => {
    storeLanguage(setting, code);
    setLanguages((previous) => ({ ...previous, [setting]: code }));
  };

  return (
    <div className="mx-auto max-w-3xl px-6 py-8">
      <h1 className="mb-8 text-3xl font-bold text-gray-800">{T.heading}</h1>
      <div className="space-y-8">
        <LanguageCard languages={languages} onChange={changeLanguage} />
        <IntegrationsCard />
        <PermissionsCard />
        <SupportCard />
        <AccountCard />
      </div>
      <p className="mt-8 text-center text-xs text-gray-400">
        {T.versionPrefix}
        {version}
      </p>
    </div>
  );
}
