import { render } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const mocks = vi.hoisted(() => ({
  auth: { user: null as { uid: string } | null },
  label: "main",
  resend: vi.fn(),
}));
vi.mock("@/shared/providers/AuthProvider", () => ({ useAuth: () => mocks.auth }));
vi.mock("@/shared/appshell/host", () => ({ currentWindowLabel: () => mocks.label }));
vi.mock("@/shared/services/tesmorStore", () => ({ resendKeptWrites: mocks.resend }));

import { KeptWritesSender } from "./KeptWritesSender";

beforeEach(() => {
  mocks.auth = { user: null };
  mocks.label = "main";
  mocks.resend.mockReset();
});

describe("KeptWritesSender", () => {
  it("sends once a user is there, once per user, in the main window only", () => {
    const view = render(<KeptWritesSender />);
    expect(mocks.resend).not.toHaveBeenCalled();
    const user = { uid: "u1" };
    mocks.auth = { user };
    view.rerender(<KeptWritesSender />);
    mocks.auth = { user: { ...user } };
    view.rerender(<KeptWritesSender />);
    expect(mocks.resend).toHaveBeenCalledExactlyOnceWith(user);
    mocks.auth = { user: { uid: "u2" } };
    view.rerender(<KeptWritesSender />);
    expect(mocks.resend).toHaveBeenCalledTimes(2);

    mocks.label = "miniWindow";
    render(<KeptWritesSender />);
    expect(mocks.resend).toHaveBeenCalledTimes(2);
  });
});
