import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { removePageApiStub } from "@/shared/appshell/testing/pageApiStub";

// jsdom lacks pointer capture, which the toast and menu packages call.
for (const name of ["setPointerCapture", "releasePointerCapture", "hasPointerCapture"] as const) {
  if (!(name in Element.prototype)) {
    Object.defineProperty(Element.prototype, name, { value: () => false, configurable: true });
  }
}

afterEach(() => {
  cleanup();
  removePageApiStub();
  window.localStorage.clear();
});
