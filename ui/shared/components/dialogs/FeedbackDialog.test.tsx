import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { FeedbackDialog } from "./FeedbackDialog";
import { FEEDBACK_TEXTS, ownedDescription, ownTriggerDescription, submittedMessage } from "./feedbackText";

const mocks = vi.hoisted(() => ({
  auth: { user: { uid: "u1", email: "ana@example.com" } as null | { uid: string; email: string | null } },
  submitFeedback: vi.fn(),
  trackEvent: vi.fn(),
  toast: { success: vi.fn(), error: vi.fn() },
}));
vi.mock("@/shared/providers/AuthProvider", () => ({ useAuth: () => ({ user: mocks.auth.user, loading: false }) }));
vi.mock("@/shared/services/tesmorStore", () => ({ submitFeedback: mocks.submitFeedback }));
vi.mock("@/shared/services/analytics", async (original) => ({
  ...(await original<typeof import("@/shared/services/analytics")>()),
  trackEvent: mocks.trackEvent,
}));
vi.mock("@/shared/components/ui/toast", () => ({ toast: mocks.toast }));

const PREFILL = "I had issues with a tesmor: Weekly sync";
const DETAILS = { id: "t1", title: "Weekly sync" };
const textbox = () => screen.getByPlaceholderText(FEEDBACK_TEXTS.placeholder);
const submit = () => screen.getByRole("button", { name: FEEDBACK_TEXTS.submit });

beforeEach(() => {
  mocks.auth.user = { uid: "u1", email: "ana@example.com" };
  mocks.submitFeedback.mockReset().mockResolvedValue(undefined);
  mocks.trackEvent.mockReset();
  mocks.toast.success.mockReset();
  mocks.toast.error.mockReset();
});

/** The caller-owned form, as the rating strip uses it. */
function Owned(props: { onClose?: () => void; onOpenChange?: (open: boolean) => void; open?: boolean }) {
  return (
    <FeedbackDialog
      open={props.open ?? true}
      onOpenChange={props.onOpenChange ?? (() => {})}
      onClose={props.onClose}
      initialFeedback={PREFILL}
      context="tesmor_feedback"
      tesmorDetails={DETAILS}
    />
  );
}

describe("FeedbackDialog", () => {
  it.each(["", "   \n\t "])("a blank text (%j) only shows the blank toast", async (typed) => {
    render(<FeedbackDialog open onOpenChange={() => {}} />);
    const user = userEvent.setup();
    if (typed) await user.type(textbox(), typed);
    await user.click(submit());
    expect(mocks.toast.error).toHaveBeenCalledWith(FEEDBACK_TEXTS.blank);
    expect(mocks.submitFeedback).not.toHaveBeenCalled();
    expect(mocks.trackEvent).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).toBeInTheDocument();
  });

  it.each([
    ["with its own trigger", "ana@example.com", false, ownTriggerDescription("ana@example.com")],
    [
      "with its own trigger, no e-mail",
      null,
      false,
      "Be as detailed as possible. We'll get back to you within 1 business day. To your email address",
    ],
    ["owned by the caller", "ana@example.com", true, ownedDescription("ana@example.com")],
    [
      "owned by the caller, no e-mail",
      null,
      true,
      "Be as detailed as possible. We'll get back to you within 1 business day to: unknown email address please include your email in your message.",
    ],
  ])("describes itself %s", async (_name, email, owned, description) => {
    mocks.auth.user = { uid: "u1", email };
    if (owned) {
      render(<FeedbackDialog open onOpenChange={() => {}} />);
      expect(screen.queryByRole("button", { name: FEEDBACK_TEXTS.trigger })).toBeNull();
    } else {
      render(<FeedbackDialog />);
      await userEvent.setup().click(screen.getByRole("button", { name: FEEDBACK_TEXTS.trigger }));
    }
    expect(screen.getByRole("heading", { name: FEEDBACK_TEXTS.title })).toBeInTheDocument();
    expect(screen.getByText(description)).toBeInTheDocument();
  });

  it("after a thumbs down: prefilled, apologises, submits, thanks, closes and starts empty next time", async () => {
    const onClose = vi.fn();
    const onOpenChange = vi.fn();
    const view = render(<Owned onClose={onClose} onOpenChange={onOpenChange} />);
    expect(screen.getByText(FEEDBACK_TEXTS.apology)).toBeInTheDocument();
    expect(textbox()).toHaveValue(PREFILL);
    const user = userEvent.setup();
    await user.type(textbox(), " - no notes");
    await user.click(submit());

    const text = `${PREFILL} - no notes`;
    expect(mocks.trackEvent).toHaveBeenCalledWith("desktop_support_dialog_submitted", {
      context: "tesmor_feedback",
      feedback_length: text.length,
      tesmor_id: "t1",
      tesmor_title: "Weekly sync",
    });
    expect(mocks.submitFeedback).toHaveBeenCalledWith(text, DETAILS, "", mocks.auth.user);
    expect(mocks.toast.success).toHaveBeenCalledWith(
      "Feedback submitted! We'll get back to you within 1 business day at ana@example.com.",
    );
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect(onClose).toHaveBeenCalledTimes(1);

    view.rerender(<Owned open={false} onOpenChange={onOpenChange} />);
    view.rerender(<Owned open onOpenChange={onOpenChange} />);
    expect(textbox()).toHaveValue("");
  });

  it("a failed write keeps the dialog open with the text", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const failure = new Error("permission-denied");
    mocks.submitFeedback.mockRejectedValue(failure);
    const onClose = vi.fn();
    render(<FeedbackDialog />);
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: FEEDBACK_TEXTS.trigger }));
    await user.type(textbox(), "It crashed");
    await user.click(submit());
    expect(mocks.toast.error).toHaveBeenCalledWith(FEEDBACK_TEXTS.failed);
    expect(log).toHaveBeenCalledWith(FEEDBACK_TEXTS.log, failure);
    expect(mocks.trackEvent).toHaveBeenCalledWith("desktop_support_dialog_submitted", {
      context: "general",
      feedback_length: 10,
    });
    expect(onClose).not.toHaveBeenCalled();
    expect(textbox()).toHaveValue("It crashed");
  });

  it("with its own trigger closes after a submit; the thanks have no address without an e-mail", async () => {
    mocks.auth.user = { uid: "u1", email: null };
    render(<FeedbackDialog />);
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: FEEDBACK_TEXTS.trigger }));
    await user.type(textbox(), "Hello");
    await user.click(submit());
    expect(mocks.toast.success).toHaveBeenCalledWith(submittedMessage(null));
    expect(submittedMessage(null)).toBe("Feedback submitted! We'll get back to you within 1 business day.");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a new prefill replaces the text", () => {
    const view = render(<FeedbackDialog open onOpenChange={() => {}} initialFeedback="a" />);
    expect(textbox()).toHaveValue("a");
    view.rerender(<FeedbackDialog open onOpenChange={() => {}} initialFeedback="b" />);
    expect(textbox()).toHaveValue("b");
  });

  it("in the settings page, every opening is reported", async () => {
    render(<FeedbackDialog context="settings" />);
    const user = userEvent.setup();
    for (let i = 0; i < 2; i++) {
      await user.click(screen.getByRole("button", { name: FEEDBACK_TEXTS.trigger }));
      await user.click(screen.getByRole("button", { name: FEEDBACK_TEXTS.cancel }));
    }
    await act(async () => {});
    expect(mocks.trackEvent).toHaveBeenCalledTimes(2);
    expect(mocks.trackEvent).toHaveBeenCalledWith("desktop_support_button_clicked_in_settings", {
      source: "settings_page",
    });
  });
});
