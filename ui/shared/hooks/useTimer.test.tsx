import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installPageApiStub } from "@/shared/appshell/testing/pageApiStub";
import { BACKEND_TIMER_UPDATE_EVENT, useTimer } from "./useTimer";

const state = (is_recording: boolean, elapsed_seconds: number, title: string) => ({
  is_recording,
  elapsed_seconds,
  title,
});

describe("useTimer", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("starts stopped at 00:00 and loading, then shows the host's snapshot and follows its events", async () => {
    let answer = state(true, 3725, "Weekly");
    let release!: () => void;
    const first = new Promise<void>((resolve) => (release = resolve));
    const stub = installPageApiStub({
      commands: {
        get_timer_state: async () => {
          await first;
          return answer;
        },
      },
    });
    const { result } = renderHook(() => useTimer());
    expect(result.current).toMatchObject({
      timerIsRecording: false,
      elapsedSeconds: 0,
      title: "",
      formattedTime: "00:00",
      loading: true,
    });
    expect(Object.keys(result.current)).toEqual([
      "timerIsRecording",
      "elapsedSeconds",
      "title",
      "formattedTime",
      "loading",
      "startTimer",
      "stopTimer",
      "updateTitle",
      "getTimerState",
    ]);

    await act(async () => release());
    expect(result.current).toMatchObject({ timerIsRecording: true, formattedTime: "62:05", title: "Weekly" });
    expect(result.current.loading).toBe(false);

    act(() => stub.deliver(BACKEND_TIMER_UPDATE_EVENT, state(false, 0, "Renamed")));
    expect(result.current).toMatchObject({ timerIsRecording: false, formattedTime: "00:00", title: "Renamed" });

    // The poll makes the counter move.
    answer = state(true, 3726, "Weekly");
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    expect(result.current.formattedTime).toBe("62:06");
  });

  it("polls once a second and stops polling and listening on unmount", async () => {
    const stub = installPageApiStub({ commands: { get_timer_state: () => state(false, 0, "") } });
    const { unmount } = renderHook(() => useTimer());
    await act(async () => vi.advanceTimersByTimeAsync(3000));
    const calls = () => stub.invoke.mock.calls.filter(([cmd]) => cmd === "get_timer_state").length;
    expect(calls()).toBe(4);
    expect(stub.listenerCount(BACKEND_TIMER_UPDATE_EVENT)).toBe(1);
    unmount();
    await act(async () => vi.advanceTimersByTimeAsync(3000));
    expect(calls()).toBe(4);
    expect(stub.listenerCount(BACKEND_TIMER_UPDATE_EVENT)).toBe(0);
  });

  it("start, stop and rename call the host with the title and store what it answers", async () => {
    const stub = installPageApiStub({
      commands: {
        get_timer_state: () => state(true, 5, "New name"),
        start_timer: ({ title }) => state(true, 0, String(title)),
        stop_timer: () => state(false, 0, "Standup"),
        update_recording_title: () => null,
      },
    });
    const { result } = renderHook(() => useTimer());
    await act(async () => {});
    let answer: unknown;
    await act(async () => (answer = await result.current.startTimer("Standup")));
    expect(answer).toEqual(state(true, 0, "Standup"));
    expect(stub.invoke).toHaveBeenCalledWith("start_timer", { title: "Standup" });
    expect(result.current.timerIsRecording).toBe(true);

    await act(async () => result.current.updateTitle("New name"));
    expect(stub.invoke).toHaveBeenCalledWith("update_recording_title", { title: "New name" });
    expect(result.current).toMatchObject({ title: "New name", formattedTime: "00:05" });

    await act(async () => (answer = await result.current.stopTimer()));
    expect(answer).toEqual(state(false, 0, "Standup"));
    expect(result.current.timerIsRecording).toBe(false);
  });

  it("a failing command logs its text, keeps the snapshot and answers null; a failed rename is not re-read", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    let getFails = false;
    const stub = installPageApiStub({
      commands: {
        get_timer_state: () => {
          if (getFails) throw "no timer";
          return state(true, 65, "Kept");
        },
        start_timer: () => {
          throw "busy";
        },
        stop_timer: () => {
          throw "not running";
        },
        update_recording_title: () => {
          throw "bad title";
        },
      },
    });
    const { result } = renderHook(() => useTimer());
    await act(async () => {});
    getFails = true;

    const answers: unknown[] = [];
    await act(async () => {
      answers.push(await result.current.getTimerState());
      answers.push(await result.current.startTimer("x"));
      answers.push(await result.current.stopTimer());
      answers.push(await result.current.updateTitle("y"));
    });
    expect(answers).toEqual([null, null, null, undefined]);
    expect(log).toHaveBeenCalledWith("Failed to get timer state:", "no timer");
    expect(log).toHaveBeenCalledWith("Failed to start timer:", "busy");
    expect(log).toHaveBeenCalledWith("Failed to stop timer:", "not running");
    expect(log).toHaveBeenCalledWith("Failed to update title:", "bad title");
    expect(result.current).toMatchObject({ timerIsRecording: true, formattedTime: "01:05", title: "Kept" });
    const gets = stub.invoke.mock.calls.filter(([cmd]) => cmd === "get_timer_state").length;
    expect(gets).toBe(2);
  });
});
