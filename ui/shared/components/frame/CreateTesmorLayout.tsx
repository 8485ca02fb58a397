import type { ReactNode } from "react";
import { WindowFrame } from "./WindowFrame";

/** Frame of the new-tesmor routes (recording, file upload, processing) and the detail page's waiting views. */
export function CreateTesmorLayout({ children }: { children: ReactNode }) {
  return <WindowFrame>{children}</WindowFrame>;
}
