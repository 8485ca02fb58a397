import type { ReactNode } from "react";
import { CONTENT_FRAME_CLASS, WINDOW_FRAME_CLASS } from "@/shared/components/frame/frameClasses";
import { DetailTitleBar } from "./DetailTitleBar";

/** The rounded window surface with the detail title bar over the white content frame. */
export function DetailFrame({ tesmorsId, children }: { tesmorsId: string; children: ReactNode }) {
  return (
    <div className={WINDOW_FRAME_CLASS} data-tesmor-id={tesmorsId}>
      <DetailTitleBar title="" tesmorsId={tesmorsId} />
      <div className={`${CONTENT_FRAME_CLASS} overflow-x-hidden`}>{children}</div>
    </div>
  );
}
