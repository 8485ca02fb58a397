import { openUrl } from "@/shared/appshell/host";

const OPENED_PROTOCOLS = ["http:", "https:"];

/** Opens a web link of a chat answer in the system's browser; any other link does nothing. */
export function openChatLink(href: string | undefined): void {
  let url: URL;
  try {
    url = new URL(href ?? "");
  } catch {
    return;
  }
  if (!OPENED_PROTOCOLS.includes(url.protocol)) return;
  openUrl(url.href).catch((error: unknown) => console.error("Failed to open a chat link:", error));
}
