"use client";

import "./entry.css";

import { useRouter } from "next/navigation";
import { useEffect } from "react";
import { AuthLayout } from "@/shared/components/frame/AuthLayout";
import { HOME_ROUTE, LOGIN_ROUTE } from "@/shared/config/routes";
import { useAuth } from "@/shared/providers/AuthProvider";
import { ENTRY_TEXTS } from "./_lib/frameText";

export default function EntryPage() {
  const { user, loading } = useAuth();
  const router = useRouter();

  useEffect(() => {
    if (loading) return;
    router.push(user ? HOME_ROUTE : LOGIN_ROUTE);
  }, [user, loading, router]);

  return (
    <AuthLayout>
      <div className="flex h-full items-center justify-center gap-3 bg-white">
        {/* eslint-disable-next-line @next/next/no-img-element */}
        <img
          src="/icons/elipse.svg"
          alt={ENTRY_TEXTS.logoAlt}
          width={48}
          height={48}
          className="h-12 w-12 animate-pulse"
        />
        <h1 className="font-sf-pro-text text-xl font-bold tracking-tight">{ENTRY_TEXTS.heading}</h1>
      </div>
    </AuthLayout>
  );
}
