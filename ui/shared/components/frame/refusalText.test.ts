import { describe, expect, it, vi } from "vitest";
import type { KeptWriteRefusal } from "@/shared/services/tesmorStore";
import { REFUSAL_TEXTS, refusalMessage } from "./refusalText";

vi.mock("@/shared/services/tesmorStore", async () => ({
  storeErrorCode: (await import("@/shared/services/storeErrors")).storeErrorCode,
}));

const T = "users/u1/tesmors/t1";
const refusal = (changes: KeptWriteRefusal["changes"], code = "invalid-argument"): KeptWriteRefusal => ({
  uid: "u1",
  changes,
  error: { code },
});

describe("refusalMessage", () => {
  it.each([
    [`${T}/data/userNotes`, "merge", { noteMD: "x" }, REFUSAL_TEXTS.what.userNotes],
    [`${T}/data/noteData`, "merge", { noteText: "x" }, REFUSAL_TEXTS.what.noteData],
    [`${T}/data/chatMessages`, "merge", { messages: [] }, REFUSAL_TEXTS.what.chatMessages],
    [T, "update", { name: "New" }, REFUSAL_TEXTS.what.title],
    [T, "update", { isLinkEnabled: true }, REFUSAL_TEXTS.what.sharing],
    [T, "merge", { status: "processing", durationInSeconds: 5 }, REFUSAL_TEXTS.what.meeting],
    [T, "delete", undefined, REFUSAL_TEXTS.what.deletion],
    ["feedback/f1", "set", { feedbackText: "x" }, REFUSAL_TEXTS.what.feedback],
    ["users/u1", "merge", { calendar_tokens: null }, REFUSAL_TEXTS.what.account],
    [`${T}/data/unknown`, "merge", {}, REFUSAL_TEXTS.what.other],
  ] as const)("names %s (%s) as what was not saved", (path, op, fields, what) => {
    expect(refusalMessage(refusal([{ path, op, fields }]), true).title).toBe(`Not saved: ${what}`);
  });

  it("names each thing of a refused batch once", () => {
    const { title } = refusalMessage(
      refusal([
        { path: `${T}/data/userNotes`, op: "delete" },
        { path: `${T}/data/noteData`, op: "delete" },
        { path: T, op: "delete" },
      ]),
      true,
    );
    expect(title).toBe(
      `Not saved: ${REFUSAL_TEXTS.what.userNotes}, ${REFUSAL_TEXTS.what.noteData}, ${REFUSAL_TEXTS.what.deletion}`,
    );
  });

  it.each([
    ["invalid-argument", true, `${REFUSAL_TEXTS.tooLarge} ${REFUSAL_TEXTS.onScreen}`],
    ["permission-denied", false, `${REFUSAL_TEXTS.denied} ${REFUSAL_TEXTS.madeEarlier}`],
    ["not-found", true, `${REFUSAL_TEXTS.gone} ${REFUSAL_TEXTS.onScreen}`],
    ["failed-precondition", false, `${REFUSAL_TEXTS.refused} ${REFUSAL_TEXTS.madeEarlier}`],
  ])("says why (%s) and whether the change is still on screen (%s)", (code, onScreen, description) => {
    const change = { path: `${T}/data/userNotes`, op: "merge" as const, fields: { noteMD: "x" } };
    expect(refusalMessage(refusal([change], code), onScreen).description).toBe(description);
  });
});
