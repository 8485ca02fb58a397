"use client";

import { useState } from "react";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
  AlertDialogTrigger,
} from "@/shared/components/ui/alert-dialog";
import { cn } from "@/shared/lib/utils";
import { useAuth } from "@/shared/providers/AuthProvider";
import { AuthProviderId } from "@/shared/storage/authStorage";
import { deleteAccount } from "../_lib/deleteAccount";
import { PRODUCT_NAME, SETTINGS_TEXTS as T } from "../_lib/settingsText";
import { LogOutIcon, TrashIcon } from "./icons";
import { SettingsCard, SettingsRow, TEXT_BUTTON } from "./SettingsCard";

const RED_TEXT_BUTTON = cn(TEXT_BUTTON, "text-red-600 hover:bg-red-50 hover:text-red-800");

/** The letter of the avatar circle: of the name, else the e-mail address, else the product. */
export function avatarInitial(displayName: string | null | undefined, email: string | null | undefined): string {
  const source = displayName?.trim() || email?.trim() || PRODUCT_NAME;
  return source.charAt(0).toUpperCase();
}

export function providerLabel(provider: string): string {
  if (provider === AuthProviderId.GOOGLE) return T.providerGoogle;
  if (provider === AuthProviderId.APPLE) return T.providerApple;
  return T.providerEmail;
}

function AccountBlock() {
  const { user, authProvider } = useAuth();
  // The user whose photo failed: a new user's photo is tried again.
  const [failedFor, setFailedFor] = useState<typeof user>(null);
  const avatarFailed = failedFor !== null && failedFor === user;

  if (!user) return null;
  return (
    <div className="flex items-center gap-4">
      {user.photoURL && !avatarFailed ? (
        // eslint-disable-next-line @next/next/no-img-element
        <img
          src={user.photoURL}
          alt=""
          referrerPolicy="no-referrer"
          onError={() => setFailedFor(user)}
          className="h-10 w-10 rounded-full"
        />
      ) : (
        <div
          data-testid="avatar-initial"
          className="flex h-12 w-12 items-center justify-center rounded-full bg-gray-200 text-lg text-gray-500"
        >
          {avatarInitial(user.displayName, user.email)}
        </div>
      )}
      <div>
        <p className="font-medium text-gray-800">{user.displayName || T.defaultName}</p>
        {user.email && <p className="text-sm text-gray-500">{user.email}</p>}
        {authProvider && (
          <p className="text-xs text-gray-400">
            {T.signedInVia} {providerLabel(authProvider)}
          </p>
        )}
      </div>
    </div>
  );
}

export function AccountCard() {
  const { signOut } = useAuth();
  const [deleting, setDeleting] = useState(false);

  const onSignOut = () => {
    signOut().catch((error: unknown) => console.error(T.signOutLog, error));
  };

  const onDelete = async () => {
    setDeleting(true);
    try {
      await deleteAccount(signOut);
    } finally {
      setDeleting(false);
    }
  };

  return (
    <SettingsCard title={T.accountCard}>
      <AccountBlock />
      <SettingsRow icon={LogOutIcon} tile="gray" title={T.signOutTitle} line={T.signOutLine}>
        <button type="button" onClick={onSignOut} className={RED_TEXT_BUTTON}>
          {T.signOut}
        </button>
      </SettingsRow>
      <SettingsRow icon={TrashIcon} tile="red" title={T.deleteTitle} line={T.deleteLine}>
        <AlertDialog>
          <AlertDialogTrigger asChild>
            <button type="button" className={RED_TEXT_BUTTON}>
              {T.delete}
            </button>
          </AlertDialogTrigger>
          <AlertDialogContent className="bg-white">
            <AlertDialogHeader>
              <AlertDialogTitle>{T.deleteDialogTitle}</AlertDialogTitle>
              <AlertDialogDescription asChild>
                <div className="text-sm whitespace-pre-line text-gray-500">
                  <p>{T.deleteDialogBefore}</p>
                  <ol className="my-2 list-decimal pl-5">
                    <li>{T.deleteDialogItem}</li>
                  </ol>
                  <p>{T.deleteDialogProceed}</p>
                </div>
              </AlertDialogDescription>
            </AlertDialogHeader>
            <AlertDialogFooter>
              <AlertDialogCancel className="text-gray-600">{T.cancel}</AlertDialogCancel>
              <AlertDialogAction
                disabled={deleting}
                onClick={() => void onDelete()}
                className="bg-red-600 text-white hover:bg-red-700"
              >
                {deleting ? T.deleting : T.deleteConfirm}
              </AlertDialogAction>
            </AlertDialogFooter>
          </AlertDialogContent>
        </AlertDialog>
      </SettingsRow>
    </SettingsCard>
  );
}
