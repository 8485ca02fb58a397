import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Toaster, toast } from "sonner";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installPageApiStub } from "@/shared/appshell/testing/pageApiStub";
import { FFMPEG_CHECK_DETAILS, FFMPEG_CHECK_FAILED, FfmpegCheck } from "./FfmpegCheck";
import { dismissToasts } from "@/test-support/toasts";

afterEach(dismissToasts);

async function settle() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

describe("FfmpegCheck", () => {
  it.each([true, false])("shows no toast when check_ffmpeg answers %s", async (answer) => {
    const stub = installPageApiStub({ commands: { check_ffmpeg: () => answer } });
    const error = vi.spyOn(toast, "error");
    render(
      <>
        <Toaster />
        <FfmpegCheck />
      </>,
    );
    await settle();
    expect(stub.invoke).toHaveBeenCalledWith("check_ffmpeg", {});
    expect(error).not.toHaveBeenCalled();
    expect(screen.queryByText(FFMPEG_CHECK_FAILED)).toBeNull();
  });

  it("reports a rejected check with a Details action that shows the longer toast", async () => {
    installPageApiStub({
      commands: {
        check_ffmpeg: () => {
          throw "Failed to run ffmpeg";
        },
      },
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const error = vi.spyOn(toast, "error");
    const user = userEvent.setup();
    render(
      <>
        <Toaster />
        <FfmpegCheck />
      </>,
    );
    expect(await screen.findByText(FFMPEG_CHECK_FAILED)).toBeInTheDocument();
    expect(error).toHaveBeenCalledWith(
      FFMPEG_CHECK_FAILED,
      expect.objectContaining({ duration: 8000, action: expect.objectContaining({ label: "Details" }) }),
    );

    await user.click(screen.getByRole("button", { name: "Details" }));
    expect(await screen.findByText(FFMPEG_CHECK_DETAILS)).toBeInTheDocument();
    expect(error).toHaveBeenLastCalledWith(FFMPEG_CHECK_DETAILS, { duration: 15000 });
  });
});
