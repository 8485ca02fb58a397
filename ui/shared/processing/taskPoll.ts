// How the page reads the answers of a server task's status poll.
import { ServerUnreachableError, TaskUnknownError, type TaskStatusResponse } from "@/shared/services/ServerApi";
import { TEXTS } from "./processing";

/**
 * Failed status answers in a row after which the page stops waiting and says
 * so; a failure before that is taken as passing (the server keeps working).
 * A request that got no answer at all (the network) is waited out, not counted.
 */
export const STATUS_FAILURE_LIMIT = 10;

export interface PollTracker {
  /** Failed requests since the last answer. */
  failures: number;
  /** A final verdict was given; later answers change nothing. */
  done: boolean;
}

export const NEW_TRACKER: PollTracker = { failures: 0, done: false };

export type PollEvent = { status: TaskStatusResponse } | { failure: Error };

export type PollVerdict =
  | { kind: "running" }
  | { kind: "completed" }
  | { kind: "failed"; message: string }
  /** A failed request the poll gets over. */
  | { kind: "retrying" }
  /** No answer: the network is away; the poll goes on until it is back. */
  | { kind: "waiting" }
  /** Requests kept failing: the task's state is unknown, the task itself is kept. */
  | { kind: "lost"; message: string }
  /** The server does not know the task (it lost it): following it further cannot help. */
  | { kind: "unknown" }
  | { kind: "ignored" };

export function judgePoll(tracker: PollTracker, event: PollEvent): { tracker: PollTracker; verdict: PollVerdict } {
  if (tracker.done) return { tracker, verdict: { kind: "ignored" } };
  if ("failure" in event) {
    if (event.failure instanceof ServerUnreachableError) return { tracker, verdict: { kind: "waiting" } };
    if (event.failure instanceof TaskUnknownError)
      return { tracker: { failures: 0, done: true }, verdict: { kind: "unknown" } };
    const failures = tracker.failures + 1;
    if (failures < STATUS_FAILURE_LIMIT) return { tracker: { failures, done: false }, verdict: { kind: "retrying" } };
    return {
      tracker: { failures, done: true },
      verdict: { kind: "lost", message: TEXTS.statusFailedPrefix + event.failure.message },
    };
  }
  const taskStatus = event.status?.taskStatus;
  if (taskStatus === "COMPLETED") return { tracker: { failures: 0, done: true }, verdict: { kind: "completed" } };
  if (taskStatus === "FAILED") {
    return {
      tracker: { failures: 0, done: true },
      verdict: { kind: "failed", message: event.status.error?.message || TEXTS.processingFailed },
    };
  }
  return { tracker: { failures: 0, done: false }, verdict: { kind: "running" } };
}
