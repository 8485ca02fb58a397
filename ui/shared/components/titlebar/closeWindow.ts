import { getCurrentWindow } from "@/shared/appshell/host";
import { flushPendingWrites } from "@/shared/lib/pendingWrites";

/** Closes this window; the page goes with it, so an edit still waiting for a pause in typing is kept first. */
export async function closeWindow(): Promise<void> {
  await flushPendingWrites();
  await getCurrentWindow().close();
}
