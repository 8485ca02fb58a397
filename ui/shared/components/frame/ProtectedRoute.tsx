"use client";

import { usePathname } from "next/navigation";
import { useEffect, useState, type ReactNode } from "react";
import { CALLBACK_ROUTES, LOGIN_ROUTE, MINI_WINDOW_ROUTE, PUBLIC_ROUTES, RESET_ROUTE } from "@/shared/config/routes";
import { browserLocation } from "@/shared/lib/location";
import { cn } from "@/shared/lib/utils";
import { useAuth } from "@/shared/providers/AuthProvider";
import { useRecordingContext } from "@/shared/providers/RecordingProvider";
import { AuthLayout } from "./AuthLayout";

export const GUARD_TEXTS = {
  checking: "Checking authentication...",
  redirecting: "Redirecting to login...",
} as const;

// The login page's own guard has already sent it here once.
const LOGIN_FROM_LOGIN = `from=${encodeURIComponent(LOGIN_ROUTE)}`;
// Pages that sign the user out themselves and then show how it went: once entered
// signed in, they stay until the user leaves them.
export const SIGNS_OUT_ITSELF: readonly string[] = [RESET_ROUTE];
// The mini window is only shown and hidden by the host, never loaded again: sent to the login
// page it would stay there and show it at the next Collapse. It is never sent away.
export const NEVER_SENT_AWAY: readonly string[] = [MINI_WINDOW_ROUTE];

/**
 * How long a page shown signed in stays when its user is gone before that counts as a
 * sign-out: a sign-in state briefly unknown (another window starting) is not one.
 */
export const SIGN_OUT_GRACE_MS = 3000;

export type GuardVerdict = "undecided" | "signedIn" | "signedOut";

/** Only a Firebase user counts; stored sign-in data never does. */
export function guardVerdict(user: unknown, loading: boolean): GuardVerdict {
  if (loading) return "undecided";
  return user ? "signedIn" : "signedOut";
}

/** Where a signed-out visitor of `path` is sent (a full load), or null to stay. */
export function loginRedirect(path: string, search: string): string | null {
  if (path === LOGIN_ROUTE && search.includes(LOGIN_FROM_LOGIN)) return null;
  if (CALLBACK_ROUTES.includes(path)) return null;
  return `${LOGIN_ROUTE}?from=${encodeURIComponent(path)}`;
}

function CenteredText({ text, className }: { text: string; className?: string }) {
  return (
    <AuthLayout>
      <div className={cn("flex h-full items-center justify-center", className)}>
        <p className="text-sm text-gray-500">{text}</p>
      </div>
    </AuthLayout>
  );
}

/**
 * Shows the page to a signed-in user; sends everyone else to the login page. A page already
 * shown signed in is not left at once when the user goes: it stays for `SIGN_OUT_GRACE_MS`, for
 * as long as a recording runs, or for good on the pages that sign out themselves and in the
 * mini window.
 */
export function ProtectedRoute({ children }: { children: ReactNode }) {
  const { user, loading } = useAuth();
  const { isRecording } = useRecordingContext();
  const pathname = usePathname() ?? "/";
  const verdict = guardVerdict(user, loading);
  const isPublic = PUBLIC_ROUTES.includes(pathname) || CALLBACK_ROUTES.includes(pathname);

  // The path last shown signed in, and whether the grace after losing the user there is over.
  const [shown, setShown] = useState<string | null>(null);
  const [graceOver, setGraceOver] = useState(false);
  if (verdict === "signedIn" && shown !== pathname) setShown(pathname);
  if (verdict === "signedIn" && graceOver) setGraceOver(false);
  const wasShown = shown === pathname && !isPublic;
  const kept = wasShown && (SIGNS_OUT_ITSELF.includes(pathname) || NEVER_SENT_AWAY.includes(pathname) || isRecording);
  const waiting = wasShown && !kept && verdict === "signedOut" && !graceOver;

  useEffect(() => {
    if (!waiting) return;
    const timer = setTimeout(() => setGraceOver(true), SIGN_OUT_GRACE_MS);
    return () => clearTimeout(timer);
  }, [waiting]);

  // Also on public routes: a signed-out visitor always ends on the login page.
  useEffect(() => {
    if (verdict !== "signedOut" || kept || waiting || NEVER_SENT_AWAY.includes(pathname)) return;
    const target = loginRedirect(pathname, browserLocation.search());
    if (target) browserLocation.assign(target);
  }, [verdict, pathname, kept, waiting]);

  if (isPublic) return <>{children}</>;
  if (verdict === "signedIn" || kept || waiting) return <>{children}</>;
  if (verdict === "signedOut" && !NEVER_SENT_AWAY.includes(pathname)) {
    return <CenteredText text={GUARD_TEXTS.redirecting} className="bg-white" />;
  }
  return <CenteredText text={GUARD_TEXTS.checking} />;
}
