"use client";

import { DRAG_REGION } from "@/shared/components/frame/frameClasses";
import { GenericTitleBar } from "@/shared/components/titlebar/GenericTitleBar";
import { UserMenu } from "@/shared/components/UserMenu";
import { ShareDialog } from "./ShareDialog";

export interface DetailTitleBarProps {
  title: string;
  tesmorsId: string;
}

/** The detail page's title bar: the title at the left, sharing and the account at the right. */
export function DetailTitleBar({ title, tesmorsId }: DetailTitleBarProps) {
  return (
    <GenericTitleBar>
      <div className="flex min-w-0 flex-1 items-center px-4" {...DRAG_REGION}>
        <h1 className="truncate text-left text-sm font-medium text-gray-500">{title}</h1>
      </div>
      <div className="flex items-center gap-2" {...DRAG_REGION}>
        <ShareDialog title={title} tesmorsId={tesmorsId} />
        <UserMenu />
      </div>
    </GenericTitleBar>
  );
}
