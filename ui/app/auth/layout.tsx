import type { ReactNode } from "react";
import { AuthLayout } from "@/shared/components/frame/AuthLayout";

/** The sign-in pages share one frame. */
export default function AuthGroupLayout({ children }: { children: ReactNode }) {
  return <AuthLayout>{children}</AuthLayout>;
}
