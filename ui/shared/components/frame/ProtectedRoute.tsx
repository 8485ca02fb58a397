"use client";

import { usePathname } from "next/navigation";
import { useEffect, useState, type ReactNode } from "react";
import { browserLocation } from "@/shared/lib/location";
import { cn } from "@/shared/lib/utils";
import { useAuth } from "@/shared/providers/AuthProvider";
import { CALLBACK_ROUTES, PUBLIC_ROUTES } from "@/shared/storage/authStorage";
import { AuthLayout } from "./AuthLayout";

export const GUARD_TEXTS = {
  checking: "Checking authentication...",
  redirecting: "Redirecting to login...",
} as const;

export const LOGIN_ROUTE = "/auth/login";
// The login page's own guard has already sent it here once.
const LOGIN_FROM_LOGIN = "from=%2Fauth%2Flogin";
// Pages that sign the user out themselves and then show how it went: once entered
// signed in, they stay until the user leaves them.
export const SIGNS_OUT_ITSELF: readonly string[] = ["/reset"];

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

/** Shows the page to a signed-in user; sends everyone else to the login page. */
export function ProtectedRoute({ children }: { children: ReactNode }) {
  const { user, loading } = useAuth();
  const pathname = usePathname() ?? "/";
  const verdict = guardVerdict(user, loading);
  const [entered, setEntered] = useState<string | null>(null);
  if (verdict === "signedIn" && SIGNS_OUT_ITSELF.includes(pathname) && entered !== pathname) setEntered(pathname);
  const kept = entered === pathname;

  // Also on public routes: a signed-out visitor always ends on the login page.
  useEffect(() => {
    if (verdict !== "signedOut" || kept) return;
    const target = loginRedirect(pathname, browserLocation.search());
    if (target) browserLocation.assign(target);
  }, [verdict, pathname, kept]);

  if (PUBLIC_ROUTES.includes(pathname) || CALLBACK_ROUTES.includes(pathname)) return <>{children}</>;
  if (verdict === "signedIn" || kept) return <>{children}</>;
  if (verdict === "signedOut") return <CenteredText text={GUARD_TEXTS.redirecting} className="bg-white" />;
  return <CenteredText text={GUARD_TEXTS.checking} />;
}
