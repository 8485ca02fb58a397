// What one run of the page's steps (from mounting, or from a Retry) may read
// and change of the page. The page makes one per run.
import type { AuthContextValue } from "@/shared/providers/AuthProvider";
import type { RecordingData } from "@/shared/storage/keys";

export type SignedInUser = AuthContextValue["user"];

export interface ProcessingRun {
  /** False once the run was replaced (Retry, leaving, unmount): it then changes nothing. */
  alive(): boolean;
  user(): SignedInUser;
  step(): number;
  setStep(step: number): void;
  /**
   * Shows why the run stopped (null clears it). `final`: nothing can mend it (the meeting holds
   * no audio), so neither Retry nor a background run tries it again.
   */
  showError(text: string | null, final?: boolean): void;
  /** Says what the run waits for (the network), or null once it goes on. */
  wait(text: string | null): void;
  /** Aborts once the run was replaced: what it waits for stops being waited for. */
  readonly signal: AbortSignal;
  holdRecord(record: RecordingData): void;
  complete(): void;
  /** Runs the action after `ms` while the run is alive. */
  later(action: () => void, ms: number): void;
  /** Hands a status poll's stop function to the page, which stops it when the run ends. */
  keepPoll(stop: () => void): void;
  /**
   * The server task of this tesmor that has not ended, kept across Retry and with the stored
   * record (across a reload or a restart) so no second one starts.
   */
  task(): string | null;
  /**
   * Keeps the task's id (null: no task runs) with the meeting, in place of the mark of a start
   * on its way; answers whether the stored record took it.
   */
  setTask(taskId: string | null): boolean;
  /**
   * Marks the meeting, held and stored, just before the task's start is sent; answers whether
   * the stored record took the mark. A start is sent only once it has.
   */
  markStartSent(): boolean;
  /** A uniform number in [0, 1): when the list moves on while the server works. */
  random(): number;
}

/** A pause between steps, as the list shows them. */
export const STEP_PAUSE_MS = 1000;

/** A step that needs the network says it waits once it has taken this long. */
export const WAIT_SHOWN_AFTER_MS = 3000;
/** A step the network failed is tried again after this pause. */
export const NETWORK_RETRY_MS = 5000;
