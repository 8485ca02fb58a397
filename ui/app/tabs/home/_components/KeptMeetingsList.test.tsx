import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { TEXTS } from "@/shared/processing/processing";
import { clearStoredMeetings, keepMeeting } from "@/shared/storage/testing/storedMeetings";
import { useKeptMeetings } from "../_hooks/useKeptMeetings";
import { KEPT_TEXTS } from "../_lib/homeText";
import { KeptMeetingsList } from "./KeptMeetingsList";

function Kept() {
  return <KeptMeetingsList meetings={useKeptMeetings("u1")} />;
}

const meeting = { micFilePath: "/d/m.wav", sysFilePath: "/d/s.wav", owner: "u1", recordingDate: "January 31, 2025" };

afterEach(() => clearStoredMeetings());

describe("the meetings waiting to be processed", () => {
  it("say whether each waits, stopped and may be tried again, or stopped for good and why", () => {
    keepMeeting({ ...meeting, tesmorId: "w", title: "Waiting", finishedAt: 1 });
    keepMeeting({ ...meeting, tesmorId: "s", title: "Stopped", finishedAt: 2, failure: "Upload failed" });
    keepMeeting({
      ...meeting,
      tesmorId: "n",
      title: "Silent",
      finishedAt: 3,
      failure: TEXTS.noAudio,
      failureFinal: true,
    });
    render(<Kept />);
    const row = (title: string) => screen.getByRole("link", { name: `${KEPT_TEXTS.openMeeting}${title}` });
    expect(row("Waiting")).toHaveTextContent(`January 31, 2025 · ${KEPT_TEXTS.kept}`);
    expect(row("Stopped")).toHaveTextContent(`January 31, 2025 · ${KEPT_TEXTS.stopped}`);
    expect(row("Silent")).toHaveTextContent(`January 31, 2025 · ${KEPT_TEXTS.stoppedFor}${TEXTS.noAudio}`);
  });
});
