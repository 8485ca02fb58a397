import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { installPageApiStub, type PageApiStub } from "@/shared/appshell/testing/pageApiStub";
import { TIMER_UPDATE_EVENT } from "@/shared/hooks/useTimer";
import { ELAPSED_SUFFIX, OPEN_LABEL, WAVEFORM_LABEL } from "./_lib/miniWindowText";
import MiniWindowPage from "./page";

function host(answer: () => unknown) {
  return installPageApiStub({
    commands: { get_timer_state: answer, open_main_from_mini: () => null },
  });
}

const reads = (stub: PageApiStub) => stub.invoke.mock.calls.filter(([name]) => name === "get_timer_state").length;
const icon = () => screen.getByRole("img", { name: WAVEFORM_LABEL });

describe("MiniWindowPage", () => {
  it("before the host answers: empty title, 00:00 elapsed, grey icon", () => {
    host(() => new Promise(() => {}));
    render(<MiniWindowPage />);
    expect(screen.getByText(`00:00${ELAPSED_SUFFIX}`)).toBeInTheDocument();
    expect(icon()).toHaveAttribute("stroke", "#9CA3AF");
    expect(icon()).toHaveAttribute("width", "32");
  });

  it("shows the running meeting, an hour's minutes unwrapped, and greys out when it stops", async () => {
    let state = { is_recording: true, elapsed_seconds: 3725, title: "Weekly sync" };
    host(() => state);
    render(<MiniWindowPage />);
    expect(await screen.findByText("Weekly sync")).toBeInTheDocument();
    expect(screen.getByText("62:05 elapsed")).toBeInTheDocument();
    expect(icon()).toHaveAttribute("stroke", "#10B981");

    state = { is_recording: false, elapsed_seconds: 0, title: "Weekly sync" };
    expect(await screen.findByText("00:00 elapsed", {}, { timeout: 2500 })).toBeInTheDocument();
    expect(icon()).toHaveAttribute("stroke", "#9CA3AF");
  });

  it("re-reads the host at once on a timer update and shows the host's answer, not the event's", async () => {
    let title = "Before";
    const stub = host(() => ({ is_recording: true, elapsed_seconds: 5, title }));
    render(<MiniWindowPage />);
    await screen.findByText("Before");
    await waitFor(() => expect(stub.listenerCount(TIMER_UPDATE_EVENT)).toBe(1));
    const before = reads(stub);

    title = "Renamed";
    act(() =>
      stub.deliver(TIMER_UPDATE_EVENT, { title: "From the event", formattedTime: "99:99", isRecording: false }),
    );
    expect(reads(stub)).toBe(before + 1);
    expect(await screen.findByText("Renamed")).toBeInTheDocument();
    expect(screen.queryByText("From the event")).toBeNull();
  });

  it("polls on its own besides the timer view and stops polling when it unmounts", async () => {
    const stub = host(() => ({ is_recording: true, elapsed_seconds: 1, title: "t" }));
    const page = render(<MiniWindowPage />);
    // One read by the view and one by the page at mount.
    await waitFor(() => expect(reads(stub)).toBe(2));
    await waitFor(() => expect(reads(stub)).toBe(4), { timeout: 2000 });
    page.unmount();
    expect(stub.listenerCount(TIMER_UPDATE_EVENT)).toBe(0);
    const after = reads(stub);
    await new Promise((resolve) => setTimeout(resolve, 1100));
    expect(reads(stub)).toBe(after);
  });

  it("drags by everything but the button, which opens the main window", async () => {
    const stub = host(() => ({ is_recording: true, elapsed_seconds: 1, title: "Weekly" }));
    render(<MiniWindowPage />);
    await screen.findByText("Weekly");
    const button = screen.getByRole("button", { name: new RegExp(OPEN_LABEL) });
    expect(button).not.toHaveAttribute("data-appshell-drag-region");
    expect(screen.getByText("Weekly")).toHaveAttribute("data-appshell-drag-region", "true");
    expect(screen.getByText("00:01 elapsed")).toHaveAttribute("data-appshell-drag-region", "true");
    expect(icon()).toHaveAttribute("data-appshell-drag-region", "true");
    expect(document.querySelectorAll('[data-appshell-drag-region="true"]')).toHaveLength(6);
    expect(screen.getByRole("img", { name: OPEN_LABEL })).toHaveAttribute("title", OPEN_LABEL);

    await userEvent.setup().click(button);
    expect(stub.invoke).toHaveBeenCalledWith("open_main_from_mini", {});
  });
});
