import type { ReactNode } from "react";
import { CreateTesmorLayout } from "@/shared/components/frame/CreateTesmorLayout";

export default function Layout({ children }: { children: ReactNode }) {
  return <CreateTesmorLayout>{children}</CreateTesmorLayout>;
}
