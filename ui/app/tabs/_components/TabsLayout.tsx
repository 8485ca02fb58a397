"use client";

import type { ReactNode } from "react";
import { DRAG_REGION, WINDOW_FRAME_CLASS } from "@/shared/components/frame/frameClasses";
import { NewTesmorButton } from "@/shared/components/NewTesmorButton";
import { GenericTitleBar } from "@/shared/components/titlebar/GenericTitleBar";
import { UserMenu } from "@/shared/components/UserMenu";
import { cn } from "@/shared/lib/utils";

/** Frame of the /tabs/ pages: the title bar with the new-tesmor menu and the user menu over the page. */
export function TabsLayout({ children }: { children: ReactNode }) {
  return (
    <div className={cn(WINDOW_FRAME_CLASS, "flex flex-col")}>
      <GenericTitleBar showBackButton>
        <div className="flex-1 self-stretch" {...DRAG_REGION} />
        <div className="flex items-center gap-3" {...DRAG_REGION}>
          <NewTesmorButton />
          <UserMenu />
        </div>
      </GenericTitleBar>
      <div className="m-1 mt-10 h-[calc(100vh-44px)] rounded-lg border-[0.5px] border-gray-200 bg-white">
        <div className="h-full overflow-y-auto">{children}</div>
      </div>
    </div>
  );
}
