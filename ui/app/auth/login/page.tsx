"use client";

import { AuthProvider } from "@/shared/providers/AuthProvider";
import { LoginContent } from "./_components/LoginContent";

// The page has a sign-in context of its own, nested in the frame's.
export default function LoginPage() {
  return (
    <AuthProvider>
      <LoginContent />
    </AuthProvider>
  );
}
