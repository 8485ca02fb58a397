"use client";

import { AuthLayout } from "@/shared/components/frame/AuthLayout";
import { useAuth } from "@/shared/providers/AuthProvider";

// Stands in for the home screen until it is built; signing out is all it offers.
export default function HomePage() {
  const { signOut } = useAuth();
  return (
    <AuthLayout>
      <div className="flex h-full flex-col items-center justify-center gap-4">
        <h1 className="text-xl font-semibold">Home</h1>
        <button
          type="button"
          onClick={() => signOut().catch(() => {})}
          className="rounded-md border border-gray-300 px-3 py-1 text-sm"
        >
          Sign out
        </button>
      </div>
    </AuthLayout>
  );
}
