// The document store against the Firestore and Auth emulators.
import { signInAnonymously, signOut, type User } from "firebase/auth";
import { doc, setDoc, Timestamp } from "firebase/firestore";
import { adminGetDocument, adminQuery, signInNewUser } from "@/test-support/cloud/firebaseTest";
import { auth, db } from "./firebaseApp";
import {
  clearStoredCalendarTokens,
  createRecordingTesmor,
  fetchTesmorAllData,
  fetchTesmorsDisplayDataList,
  getStoredCalendarTokens,
  markTesmorRecorded,
  processedByServer,
  readLinkSharing,
  saveChatMessages,
  saveNoteText,
  saveUserNotes,
  setStoredCalendarTokens,
  submitFeedback,
  TesmorReadError,
  updateLinkSharing,
  tesmorStored,
  updateTesmorName,
  watchTesmorsDisplayDataList,
  type ChatMessage,
  type TesmorDisplayData,
} from "./tesmorStore";

const created = new Date("2025-01-31T14:05:09.123Z");
let user: User;

beforeEach(async () => {
  user = await signInNewUser(auth);
});

const put = (path: string, fields: Record<string, unknown>) => {
  const [first, ...rest] = `users/${user.uid}/${path}`.split("/");
  return setDoc(doc(db, first, ...rest), fields);
};

const silenceErrors = () => vi.spyOn(console, "error").mockImplementation(() => {});

const emptyResult = { displayData: null, notes: null, transcript: null, chatMessages: [], userNotes: null };

describe("fetchTesmorAllData", () => {
  const messages: ChatMessage[] = [
    { id: "m1", role: "user", content: "What was decided?" },
    { id: "m2", role: "assistant", content: "To ship on Friday." },
  ];

  it("joins the tesmor document and its four data documents", async () => {
    await put("tesmors/t1", {
      id: "t1",
      name: "Weekly sync",
      emoji: "\u{1F399}\u{FE0F}",
      dateCreated: Timestamp.fromDate(created),
      durationInSeconds: 1834,
      tesmorType: "audioRecording",
      status: "completed",
      additionalInstructions: "Focus on actions",
      youtubeLink: "",
    });
    await put("tesmors/t1/data/noteData", { noteText: "# Notes" });
    const transcriptObj = [{ start: 0, end: 1500, speakerLabel: "A", text: "Hello" }];
    await put("tesmors/t1/data/transcriptData", { title: "Weekly", transcriptObj, durationSeconds: 1834 });
    await put("tesmors/t1/data/chatMessages", { messages });
    await put("tesmors/t1/data/userNotes", { noteMD: "- mine", noteHTML: "<ul><li>mine</li></ul>" });

    expect(await fetchTesmorAllData("t1")).toEqual({
      displayData: {
        id: "t1",
        name: "Weekly sync",
        emoji: "\u{1F399}\u{FE0F}",
        dateCreated: created,
        durationInSeconds: 1834,
        tesmorType: "audioRecording",
        additionalInstructions: "Focus on actions",
        youtubeLink: "",
      },
      notes: "# Notes",
      transcript: { title: "Weekly", transcriptObj, durationSeconds: 1834 },
      chatMessages: messages,
      userNotes: { noteMD: "- mine", noteHTML: "<ul><li>mine</li></ul>" },
    });
  });

  it("fills in absent fields", async () => {
    await put("tesmors/t2", { dateCreated: Timestamp.fromDate(created) });
    await put("tesmors/t2/data/transcriptData", {});
    await put("tesmors/t2/data/userNotes", { noteMD: "only markdown" });

    const result = await fetchTesmorAllData("t2");
    expect(result.displayData).toMatchObject({ id: "t2", name: "", emoji: "\u{1F4DD}", durationInSeconds: 0 });
    expect(result.transcript).toEqual({ title: "", transcriptObj: [], durationSeconds: 0 });
    expect(result.userNotes).toEqual({ noteMD: "only markdown", noteHTML: "" });
    expect(result.notes).toBeNull();
    expect(result.chatMessages).toEqual([]);
  });

  it("for a missing tesmor answers null display data and the other parts as found", async () => {
    await put("tesmors/gone/data/noteData", { noteText: "left over" });
    await put("tesmors/gone/data/chatMessages", { messages });

    expect(await fetchTesmorAllData("gone")).toEqual({ ...emptyResult, notes: "left over", chatMessages: messages });
  });

  it("rejects a read the store refuses, rather than answering that nothing exists", async () => {
    const error = silenceErrors();
    await put("tesmors/t4", { id: "t4", name: "Mine", dateCreated: Timestamp.fromDate(created) });
    // The rules refuse another user's documents: a failed read, not a missing tesmor.
    const stranger = { ...user, uid: "someone-else" } as User;
    await expect(fetchTesmorAllData("t4", stranger)).rejects.toBeInstanceOf(TesmorReadError);
    expect(error).toHaveBeenCalled();
  });

  it("answers the empty result for a document without dateCreated, and when signed out", async () => {
    const error = silenceErrors();
    await put("tesmors/t3", { id: "t3", name: "No date" });
    await put("tesmors/t3/data/noteData", { noteText: "notes" });
    expect(await fetchTesmorAllData("t3")).toEqual(emptyResult);

    await signOut(auth);
    expect(await fetchTesmorAllData("t3")).toEqual(emptyResult);
    expect(error).toHaveBeenCalledTimes(2);
  });
});

describe("fetchTesmorsDisplayDataList", () => {
  it("keeps only complete tesmors, in the store's order, with id from the field", async () => {
    const base = {
      name: "Kept",
      dateCreated: Timestamp.fromDate(created),
      durationInSeconds: 60,
      tesmorType: "audioUpload",
    };
    const documents: Array<[string, Record<string, unknown>]> = [
      ["a-kept", { ...base, id: "a-kept", emoji: "\u{1F3B5}" }],
      ["b-field-id", { ...base, id: "field-id", durationInSeconds: 0 }],
      ["c-string-duration", { ...base, id: "c", durationInSeconds: "60" }],
      ["d-empty-name", { ...base, id: "d", name: "" }],
      ["e-no-name", { ...base, id: "e", name: undefined }],
      ["f-no-id", { ...base }],
      ["g-empty-id", { ...base, id: "" }],
      ["h-no-date", { ...base, id: "h", dateCreated: undefined }],
      ["i-no-type", { ...base, id: "i", tesmorType: undefined }],
      ["j-empty-type", { ...base, id: "j", tesmorType: "" }],
      ["k-no-duration", { ...base, id: "k", durationInSeconds: undefined }],
      ["l-kept", { ...base, id: "l-kept", name: "Last" }],
    ];
    for (const [id, fields] of documents) {
      await put(`tesmors/${id}`, Object.fromEntries(Object.entries(fields).filter(([, v]) => v !== undefined)));
    }

    const list = await fetchTesmorsDisplayDataList();
    expect(list.map((entry) => entry.id)).toEqual(["a-kept", "field-id", "l-kept"]);
    expect(list[0]).toEqual({
      id: "a-kept",
      name: "Kept",
      emoji: "\u{1F3B5}",
      dateCreated: created,
      durationInSeconds: 60,
      tesmorType: "audioUpload",
      additionalInstructions: undefined,
      youtubeLink: undefined,
    });
    expect(list[1]).toMatchObject({ emoji: "\u{1F4DD}", durationInSeconds: 0 });
  });

  it("answers [] for no tesmors and rethrows when signed out", async () => {
    expect(await fetchTesmorsDisplayDataList()).toEqual([]);
    const error = silenceErrors();
    await signOut(auth);
    await expect(fetchTesmorsDisplayDataList()).rejects.toThrow("No user is signed in");
    expect(error).toHaveBeenCalledTimes(1);
  });
});

// Documents written by other clients or by hand: each is skipped, the rest still listed.
const malformedDates: Array<[string, unknown]> = [
  ["date-as-text", "2025-01-31T14:05:09.123Z"],
  ["date-as-number", 1738332309123],
  ["date-as-map", { seconds: 1738332309 }],
  ["date-as-true", true],
];

describe("lists with malformed documents", () => {
  const base = { name: "Kept", durationInSeconds: 60, tesmorType: "audioRecording" };
  const writeAll = async () => {
    await put("tesmors/good", { ...base, id: "good", dateCreated: Timestamp.fromDate(created) });
    for (const [id, dateCreated] of malformedDates) await put(`tesmors/${id}`, { ...base, id, dateCreated });
  };

  it("the one-time read skips them and answers the rest", async () => {
    await writeAll();
    expect((await fetchTesmorsDisplayDataList()).map((entry) => entry.id)).toEqual(["good"]);
  });

  it("the live list skips them and keeps following", async () => {
    await writeAll();
    const lists: TesmorDisplayData[][] = [];
    const onError = vi.fn();
    const stop = watchTesmorsDisplayDataList(user.uid, (list) => lists.push(list), onError);
    try {
      await vi.waitFor(() => expect(lists.at(-1)?.map((entry) => entry.id)).toEqual(["good"]));
      await put("tesmors/later", { ...base, dateCreated: Timestamp.fromDate(new Date(created.getTime() + 60_000)) });
      await vi.waitFor(() => expect(lists.at(-1)?.map((entry) => entry.id)).toEqual(["later", "good"]));
      expect(onError).not.toHaveBeenCalled();
    } finally {
      stop();
    }
  });
});

describe("watchTesmorsDisplayDataList", () => {
  it("follows complete tesmors newest first, keyed by document id, without a reload", async () => {
    const base = { name: "Kept", durationInSeconds: 60, tesmorType: "audioRecording" };
    const at = (minutes: number) => Timestamp.fromDate(new Date(created.getTime() + minutes * 60_000));
    await put("tesmors/older", { ...base, dateCreated: at(0) });
    await put("tesmors/empty-name", { ...base, id: "empty-name", name: "", dateCreated: at(5) });
    await put("tesmors/field-id", { ...base, id: "other-id", dateCreated: at(10) });

    const lists: TesmorDisplayData[][] = [];
    const stop = watchTesmorsDisplayDataList(user.uid, (list) => lists.push(list), vi.fn());
    try {
      await vi.waitFor(() => expect(lists.length).toBeGreaterThan(0));
      expect(lists.at(-1)!.map((entry) => entry.id)).toEqual(["field-id", "older"]);
      expect(lists.at(-1)![1]).toMatchObject({ emoji: "\u{1F4DD}", dateCreated: created });

      await put("tesmors/newest", { ...base, name: "New", dateCreated: at(20) });
      await vi.waitFor(() => expect(lists.at(-1)!.map((entry) => entry.id)).toEqual(["newest", "field-id", "older"]));
    } finally {
      stop();
    }
  });

  it("reports a refused listener", async () => {
    const error = silenceErrors();
    const onError = vi.fn();
    const stop = watchTesmorsDisplayDataList("someone-else", vi.fn(), onError);
    await vi.waitFor(() => expect(onError).toHaveBeenCalledTimes(1));
    stop();
    expect(error).toHaveBeenCalled();
  });
});

describe("writes", () => {
  it("updateTesmorName renames an existing tesmor; for a missing one the store refuses it and nothing is written", async () => {
    await put("tesmors/t1", { id: "t1", name: "", durationInSeconds: 12 });
    await (
      await updateTesmorName("t1", "Planning")
    ).stored;
    expect(await adminGetDocument(`users/${user.uid}/tesmors/t1`)).toEqual({
      id: "t1",
      name: "Planning",
      durationInSeconds: 12,
    });

    const error = silenceErrors();
    const { stored } = await updateTesmorName("missing", "x");
    await expect(stored).rejects.toMatchObject({ code: "not-found" });
    await expect(tesmorStored("missing", user)).rejects.toMatchObject({ code: "not-found" });
    expect(await adminGetDocument(`users/${user.uid}/tesmors/missing`)).toBeNull();
    expect(error).toHaveBeenCalled();
  });

  it("merge their field into the data document, keeping the others; arrays are replaced whole", async () => {
    await put("tesmors/t1/data/noteData", { noteText: "old", generatedBy: "server" });
    await put("tesmors/t1/data/userNotes", { noteMD: "old", noteHTML: "<p>old</p>" });
    await put("tesmors/t1/data/chatMessages", {
      messages: [
        { id: "1", role: "user", content: "a" },
        { id: "2", role: "assistant", content: "b" },
      ],
      other: 1,
    });
    const messages: ChatMessage[] = [{ id: "3", role: "user", content: "c" }];

    await saveNoteText("t1", "new");
    await saveUserNotes("t1", "mine");
    await saveChatMessages("t1", messages);
    await saveUserNotes("t9", "first notes of a new tesmor");
    await Promise.all([tesmorStored("t1", user), tesmorStored("t9", user)]);

    const data = (name: string, tesmor = "t1") => adminGetDocument(`users/${user.uid}/tesmors/${tesmor}/data/${name}`);
    expect(await data("noteData")).toEqual({ noteText: "new", generatedBy: "server" });
    expect(await data("userNotes")).toEqual({ noteMD: "mine", noteHTML: "<p>old</p>" });
    expect(await data("chatMessages")).toEqual({ messages, other: 1 });
    expect(await data("userNotes", "t9")).toEqual({ noteMD: "first notes of a new tesmor" });
  });

  it("a recorded meeting's document: created while recording, then processing with its whole seconds", async () => {
    const before = Date.now();
    let referenced: string | null = null;
    const writing = createRecordingTesmor(undefined, (early) => (referenced = early));
    // The id is there before the write has gone anywhere.
    expect(referenced).toMatch(/^[A-Za-z0-9]{20}$/);
    const id = await writing;
    expect(id).toBe(referenced);
    await tesmorStored(id, user);
    const path = `users/${user.uid}/tesmors/${id}`;
    const created = await adminGetDocument(path);
    expect(created).toEqual({
      id,
      name: "",
      emoji: "\u{1F399}\u{FE0F}",
      dateCreated: expect.any(Date),
      durationInSeconds: 0,
      tesmorType: "audioRecording",
      status: "recording",
    });
    expect((created!.dateCreated as Date).getTime()).toBeGreaterThanOrEqual(before - 1000);

    await markTesmorRecorded(id, 125);
    await tesmorStored(id, user);
    expect(await adminGetDocument(path)).toEqual({ ...created, status: "processing", durationInSeconds: 125 });
  });

  it.each([
    ["createRecordingTesmor", () => createRecordingTesmor()],
    ["markTesmorRecorded", () => markTesmorRecorded("t1", 1)],
    ["saveNoteText", () => saveNoteText("t1", "x")],
    ["saveUserNotes", () => saveUserNotes("t1", "x")],
    ["saveChatMessages", () => saveChatMessages("t1", [])],
    ["setStoredCalendarTokens", () => setStoredCalendarTokens("a")],
    ["clearStoredCalendarTokens", () => clearStoredCalendarTokens()],
    ["submitFeedback", () => submitFeedback("x")],
  ])("%s logs and rethrows when signed out", async (_name, write) => {
    await signOut(auth);
    const error = silenceErrors();
    await expect(write()).rejects.toThrow("No user is signed in");
    expect(error).toHaveBeenCalledTimes(1);
  });
});

describe("link sharing", () => {
  it("reads absent as off and a missing tesmor as null; the switch writes only its field", async () => {
    await put("tesmors/t1", { id: "t1", name: "Weekly sync" });
    expect(await readLinkSharing("t1", user)).toBe(false);
    expect(await readLinkSharing("missing", user)).toBeNull();

    await (
      await updateLinkSharing("t1", true, user)
    ).stored;
    expect(await readLinkSharing("t1", user)).toBe(true);
    await (
      await updateLinkSharing("t1", false, user)
    ).stored;
    expect(await adminGetDocument(`users/${user.uid}/tesmors/t1`)).toEqual({
      id: "t1",
      name: "Weekly sync",
      isLinkEnabled: false,
    });
  });

  it("a write fails for a missing tesmor and when nobody is signed in", async () => {
    await expect((await updateLinkSharing("missing", true, user)).stored).rejects.toMatchObject({ code: "not-found" });
    await signOut(auth);
    await expect(updateLinkSharing("t1", true, null)).rejects.toThrow("No user is signed in");
  });
});

describe("calendar tokens", () => {
  const stored = () => adminGetDocument(`users/${user.uid}`);

  it("merge key by key: a write without refresh token or expiry keeps the earlier ones", async () => {
    await setDoc(doc(db, "users", user.uid), { email: "me@example.test" });
    const before = Date.now();
    await setStoredCalendarTokens("access-1", "refresh-1", 3600);
    const first = (await getStoredCalendarTokens())!;
    expect(first).toMatchObject({ access_token: "access-1", refresh_token: "refresh-1" });
    expect(first.updated_at).toBeInstanceOf(Date);
    expect(first.expires_at!.getTime() - first.updated_at!.getTime()).toBe(3_600_000);
    expect(first.updated_at!.getTime()).toBeGreaterThanOrEqual(before);

    await new Promise((resolve) => setTimeout(resolve, 5));
    await setStoredCalendarTokens("access-2");
    await setStoredCalendarTokens("access-3", undefined, 0);
    const later = (await getStoredCalendarTokens())!;
    expect(later).toMatchObject({ access_token: "access-3", refresh_token: "refresh-1", expires_at: first.expires_at });
    expect(later.updated_at!.getTime()).toBeGreaterThan(first.updated_at!.getTime());
    expect(await stored()).toMatchObject({ email: "me@example.test" });
  });

  it("clearing leaves nothing of the map and keeps the rest of the user document", async () => {
    await setDoc(doc(db, "users", user.uid), { email: "me@example.test" });
    await setStoredCalendarTokens("access-1", "refresh-1", 3600);
    await (
      await clearStoredCalendarTokens()
    ).stored;

    expect(await getStoredCalendarTokens()).toBeNull();
    expect(await stored()).toEqual({ email: "me@example.test", calendar_tokens: null });

    // A new grant after a disconnect starts from an empty map.
    await setStoredCalendarTokens("access-2");
    expect(await getStoredCalendarTokens()).toEqual({ access_token: "access-2", updated_at: expect.any(Date) });
  });

  it("reading answers null without a user document, and when signed out", async () => {
    expect(await getStoredCalendarTokens()).toBeNull();
    await signOut(auth);
    const error = silenceErrors();
    expect(await getStoredCalendarTokens()).toBeNull();
    expect(error).toHaveBeenCalledTimes(1);
  });
});

describe("submitFeedback", () => {
  it("adds a feedback document with the server's time, the version, platform and user agent", async () => {
    // The page's clock is far off; the stored time must still be the server's.
    vi.useFakeTimers({ toFake: ["Date"], now: new Date("2001-01-01T00:00:00Z") });
    try {
      await submitFeedback("Great notes", { id: "t1", title: "Weekly sync" });
    } finally {
      vi.useRealTimers();
    }
    // It answers once kept on this machine; the store has it a moment later.
    const entry = await storedFeedbackOf(user.uid);
    expect(entry).toEqual({
      userEmail: user.email,
      userId: user.uid,
      tesmorsId: "t1",
      tesmorTitle: "Weekly sync",
      timestamp: expect.any(Date),
      feedbackText: "Great notes",
      tesmorsText: "",
      version: "unknown",
      platform: "desktop",
      browserInfo: navigator.userAgent,
    });
    expect(Math.abs((entry.timestamp as Date).getTime() - Date.now())).toBeLessThan(60_000);
  });

  it("without tesmor details or an e-mail address", async () => {
    await signOut(auth);
    const anonymous = (await signInAnonymously(auth)).user;
    await submitFeedback("Hello", undefined, "context");
    expect(await storedFeedbackOf(anonymous.uid)).toMatchObject({
      userEmail: "unknown",
      tesmorsId: "",
      tesmorTitle: "",
      tesmorsText: "context",
    });
  });
});

const feedbackOf = (uid: string) => adminQuery("feedback", "userId", uid);

/** The user's one feedback document, once the store has it. */
async function storedFeedbackOf(uid: string) {
  let entries: Awaited<ReturnType<typeof feedbackOf>> = [];
  await vi.waitFor(async () => expect((entries = await feedbackOf(uid))).toHaveLength(1), { timeout: 30_000 });
  return entries[0];
}

describe("processedByServer", () => {
  it.each([
    ["completed by the server", { status: "completed" }, true],
    ["still processing", { status: "processing" }, false],
    ["failed", { status: "error" }, false],
    ["without a status", {}, false],
    ["missing", null, false],
  ])("a tesmor %s", async (_name, fields, expected) => {
    if (fields) await put("tesmors/t1", { id: "t1", name: "", ...fields });
    expect(await processedByServer("t1", user)).toBe(expected);
  });

  it("another user's tesmor cannot be read: a read error, not an answer", async () => {
    const error = silenceErrors();
    const other = { ...user, uid: "someone-else" } as User;
    await expect(processedByServer("t1", other)).rejects.toBeInstanceOf(TesmorReadError);
    expect(error).toHaveBeenCalled();
  });
});
