import { describe, expect, it } from "vitest";
import { ServerUnreachableError, TaskUnknownError } from "@/shared/services/ServerApi";
import { TEXTS } from "./processing";
import { NEW_TRACKER, STATUS_FAILURE_LIMIT, judgePoll, type PollEvent } from "./taskPoll";

const answer = (taskStatus: string, message?: string): PollEvent => ({
  status: message === undefined ? { taskStatus } : { taskStatus, error: { message } },
});
const failed = (message = "Failed to fetch task status: 502 Bad Gateway"): PollEvent => ({
  failure: new Error(message),
});
const unanswered = (): PollEvent => ({ failure: new ServerUnreachableError("No answer from the server within 10 s") });
const unknown = (): PollEvent => ({ failure: new TaskUnknownError("Failed to fetch task status: 404 No such task") });
const times = <T>(n: number, value: T): T[] => Array.from({ length: n }, () => value);

/** Each answer's verdict in turn, as "kind" or "kind: message". */
function verdicts(events: PollEvent[]): string[] {
  let tracker = NEW_TRACKER;
  return events.map((event) => {
    const judged = judgePoll(tracker, event);
    tracker = judged.tracker;
    const verdict = judged.verdict;
    return "message" in verdict ? `${verdict.kind}: ${verdict.message}` : verdict.kind;
  });
}

const LIMIT = STATUS_FAILURE_LIMIT;

describe("the status poll's answers", () => {
  it.each([
    [
      "a task run to its end",
      [answer("PENDING"), answer("PROCESSING"), answer("COMPLETED")],
      ["running", "running", "completed"],
    ],
    [
      "one failed request on the way",
      [answer("PROCESSING"), failed(), answer("COMPLETED")],
      ["running", "retrying", "completed"],
    ],
    [
      "failures short of the limit, each run ended by an answer",
      [...times(LIMIT - 1, failed()), answer("PROCESSING"), ...times(LIMIT - 1, failed()), answer("COMPLETED")],
      [...times(LIMIT - 1, "retrying"), "running", ...times(LIMIT - 1, "retrying"), "completed"],
    ],
    [
      "failures up to the limit: the task's state is lost, with the last failure's text",
      [...times(LIMIT - 1, failed()), failed("Failed to fetch task status: 404 No such task")],
      [
        ...times(LIMIT - 1, "retrying"),
        `lost: ${TEXTS.statusFailedPrefix}Failed to fetch task status: 404 No such task`,
      ],
    ],
    [
      "requests that get no answer, however many, wait and do not count towards the limit",
      [failed(), ...times(LIMIT * 2, unanswered()), ...times(LIMIT - 2, failed()), answer("COMPLETED")],
      ["retrying", ...times(LIMIT * 2, "waiting"), ...times(LIMIT - 2, "retrying"), "completed"],
    ],
    ["FAILED with the server's message", [answer("FAILED", "No speech found")], ["failed: No speech found"]],
    ["FAILED without one", [answer("FAILED"), answer("FAILED", "")], ["failed: Processing failed", "ignored"]],
    [
      "an answer without a status keeps waiting",
      [{ status: {} as never }, { status: null as never }],
      ["running", "running"],
    ],
    [
      "answers after the end change nothing",
      [answer("COMPLETED"), failed(), answer("FAILED", "late")],
      ["completed", "ignored", "ignored"],
    ],
    [
      "the server does not know the task: given up at once, whatever answers come late",
      [answer("PROCESSING"), failed(), unknown(), answer("COMPLETED"), unknown()],
      ["running", "retrying", "unknown", "ignored", "ignored"],
    ],
    [
      "an unknown task after failures and waits short of the limit",
      [...times(LIMIT - 1, failed()), unanswered(), unknown()],
      [...times(LIMIT - 1, "retrying"), "waiting", "unknown"],
    ],
    [
      "a completion after the state was lost changes nothing",
      [...times(LIMIT, failed("down")), answer("COMPLETED")],
      [...times(LIMIT - 1, "retrying"), `lost: ${TEXTS.statusFailedPrefix}down`, "ignored"],
    ],
  ])("%s", (_name, events, expected) => {
    expect(verdicts(events)).toEqual(expected);
  });
});
