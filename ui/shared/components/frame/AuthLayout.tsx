import type { ReactNode } from "react";
import { WindowFrame } from "./WindowFrame";

/** Frame of the sign-in routes and of the route guard's waiting texts. */
export function AuthLayout({ children }: { children: ReactNode }) {
  return <WindowFrame>{children}</WindowFrame>;
}
