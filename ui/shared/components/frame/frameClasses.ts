// Geometry shared by the window frames and the title bar.

/** Fills the (transparent) window with the rounded grey frame. */
export const WINDOW_FRAME_CLASS = "h-screen w-screen overflow-hidden rounded-[12px] bg-[#F6F6F6]";

export const TITLE_BAR_CLASS =
  "fixed top-0 left-0 z-40 flex h-10 w-full items-center rounded-t-[12px] px-4 select-none";

/** The white page area below the 40px title bar. */
export const CONTENT_FRAME_CLASS =
  "m-1 mt-10 h-[calc(100vh-44px)] overflow-y-auto rounded-lg border-[0.5px] border-gray-200 bg-white";

export const DRAG_REGION = { "data-appshell-drag-region": "true" } as const;
