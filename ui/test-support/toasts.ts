import { act } from "@testing-library/react";
import { toast } from "sonner";

// The toast package removes a dismissed toast on a timer of its own (200 ms); after the last
// test of a file that timer would fire on a torn-down page, so the wait lets it run here.
const REMOVAL_MS = 250;

/** Dismisses every toast and waits until they are gone. */
export async function dismissToasts(): Promise<void> {
  act(() => toast.dismiss());
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, REMOVAL_MS));
  });
}
