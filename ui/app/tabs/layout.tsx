import type { ReactNode } from "react";
import { TabsLayout } from "./_components/TabsLayout";

export default function Layout({ children }: { children: ReactNode }) {
  return <TabsLayout>{children}</TabsLayout>;
}
