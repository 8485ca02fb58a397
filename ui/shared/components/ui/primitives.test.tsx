import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogTitle,
} from "./alert-dialog";
import { Button, buttonClasses } from "./button";
import { Dialog, DialogContent, DialogTitle } from "./dialog";
import { Spinner } from "./spinner";

const classes = (el: Element) => el.className.split(/\s+/);

describe("Spinner", () => {
  it.each([
    [undefined, ["h-6", "w-6"]],
    ["small", ["h-4", "w-4"]],
    ["large", ["h-8", "w-8"]],
  ] as const)("size %s", (size, expected) => {
    render(<Spinner size={size} />);
    const spinner = screen.getByRole("status", { name: "Loading" });
    expect(classes(spinner)).toEqual(expect.arrayContaining([...expected, "animate-spin"]));
    expect(spinner).toHaveTextContent("Loading...");
  });
});

describe("Button", () => {
  it("lets the caller's hover colour replace the outline variant's accent", () => {
    render(
      <Button variant="outline" className="hover:bg-gray-100">
        Go
      </Button>,
    );
    const cls = classes(screen.getByRole("button", { name: "Go" }));
    expect(cls).toContain("hover:bg-gray-100");
    expect(cls).not.toContain("hover:bg-accent");
    // The rest of the outline look stays.
    expect(cls).toEqual(expect.arrayContaining(["border", "border-input", "hover:text-accent-foreground"]));
  });

  it("gives its classes to the child with asChild", () => {
    render(
      <Button asChild size="sm">
        <a href="/x">Link</a>
      </Button>,
    );
    const link = screen.getByRole("link", { name: "Link" });
    expect(classes(link)).toEqual(expect.arrayContaining(["h-9", "px-3", "inline-flex"]));
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("buttonClasses matches the Button's class list", () => {
    render(
      <Button variant="destructive" size="lg">
        X
      </Button>,
    );
    expect(screen.getByRole("button").className).toBe(buttonClasses({ variant: "destructive", size: "lg" }));
  });
});

function ControlledDialog() {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button type="button">outside</button>
      <Dialog open={open} onOpenChange={setOpen}>
        <DialogContent aria-describedby={undefined}>
          <DialogTitle>Plain</DialogTitle>
        </DialogContent>
      </Dialog>
    </>
  );
}

function ControlledAlert() {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button type="button">outside</button>
      <AlertDialog open={open} onOpenChange={setOpen}>
        <AlertDialogContent aria-describedby={undefined}>
          <AlertDialogTitle>Sure?</AlertDialogTitle>
          <AlertDialogCancel>Cancel</AlertDialogCancel>
          <AlertDialogAction>Continue</AlertDialogAction>
        </AlertDialogContent>
      </AlertDialog>
    </>
  );
}

describe("Dialog and AlertDialog", () => {
  it("a dialog closes on a click outside its content", async () => {
    const user = userEvent.setup();
    render(<ControlledDialog />);
    expect(screen.getByRole("dialog")).toHaveAttribute("data-slot", "dialog-content");
    expect(document.querySelector('[data-slot="dialog-overlay"]')).not.toBeNull();
    await user.click(document.querySelector('[data-slot="dialog-overlay"]')!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("an alert dialog stays open on a click outside, and closes on Cancel", async () => {
    const user = userEvent.setup();
    render(<ControlledAlert />);
    const dialog = screen.getByRole("alertdialog");
    expect(dialog).toHaveAttribute("data-slot", "alert-dialog-content");
    await user.click(document.querySelector('[data-slot="alert-dialog-overlay"]')!);
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("the dialog's close button and Escape ask to close", async () => {
    const user = userEvent.setup();
    const { unmount } = render(<ControlledDialog />);
    await user.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    unmount();
    render(<ControlledDialog />);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
