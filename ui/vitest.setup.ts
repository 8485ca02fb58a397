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

// jsdom does no layout; the rich-text editor measures ranges and points.
const emptyRect = () => new DOMRect(0, 0, 0, 0);
const emptyRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
if (!("getClientRects" in Range.prototype)) {
  Object.defineProperty(Range.prototype, "getClientRects", { value: emptyRects, configurable: true });
}
if (!("getBoundingClientRect" in Range.prototype)) {
  Object.defineProperty(Range.prototype, "getBoundingClientRect", { value: emptyRect, configurable: true });
}
if (!("elementFromPoint" in Document.prototype)) {
  Object.defineProperty(Document.prototype, "elementFromPoint", { value: () => null, configurable: true });
}

afterEach(() => {
  cleanup();
  removePageApiStub();
  window.localStorage.clear();
});
