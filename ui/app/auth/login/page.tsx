"use client";

import { LoginContent } from "./_components/LoginContent";

// The frame's sign-in context serves the page: a second one would mirror the host's log
// and report each sign-in twice.
export default function LoginPage() {
  return <LoginContent />;
}
