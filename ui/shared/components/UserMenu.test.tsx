import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";

const nav = vi.hoisted(() => ({ router: { push: vi.fn(), replace: vi.fn() } }));
vi.mock("next/navigation", () => ({ useRouter: () => nav.router, usePathname: () => "/tabs/home" }));
const auth = vi.hoisted(() => ({ user: null as Record<string, unknown> | null }));
vi.mock("@/shared/providers/AuthProvider", () => ({ useAuth: () => ({ user: auth.user }) }));

import { SETTINGS_ROUTE } from "@/shared/config/routes";
import { UserMenu, userInitial } from "./UserMenu";
import { SETTINGS_ITEM, USER_MENU_LABEL } from "./userMenuText";

beforeEach(() => {
  auth.user = null;
  nav.router.push.mockClear();
});

describe("UserMenu", () => {
  it.each([
    [{ displayName: "ada lovelace", email: "x@y.z" }, "A"],
    [{ displayName: "", email: "bob@example.test" }, "B"],
    [{ displayName: null, email: null }, "U"],
    [null, "U"],
  ])("letter for %j is %s", (user, letter) => {
    expect(userInitial(user)).toBe(letter);
  });

  it("shows the photo without a referrer, and the letter when it fails to load", () => {
    auth.user = { displayName: "Ada", email: "ada@example.test", photoURL: "https://photos.test/ada.jpg" };
    const { container } = render(<UserMenu />);
    const img = container.querySelector("img")!;
    expect(img.getAttribute("src")).toBe("https://photos.test/ada.jpg");
    expect(img.getAttribute("referrerpolicy")).toBe("no-referrer");
    fireEvent.error(img);
    expect(container.querySelector("img")).toBeNull();
    expect(screen.getByRole("button", { name: USER_MENU_LABEL })).toHaveTextContent("A");
  });

  it("opens with who is signed in, and Settings goes to the settings page", async () => {
    auth.user = { displayName: "Ada Lovelace", email: "ada@example.test", photoURL: null };
    render(<UserMenu />);
    await userEvent.click(screen.getByRole("button", { name: USER_MENU_LABEL }));
    expect(await screen.findByText("Ada Lovelace")).toBeInTheDocument();
    expect(screen.getByText("ada@example.test")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("menuitem", { name: SETTINGS_ITEM }));
    expect(nav.router.push).toHaveBeenCalledWith(SETTINGS_ROUTE);
  });
});
