// Helpers for tests against the emulators: users, and reads that bypass the
// security rules (the emulators accept the token "owner" as an admin).
import { randomUUID } from "node:crypto";
import { createUserWithEmailAndPassword, type Auth, type User } from "firebase/auth";
import { inject } from "vitest";
import { EMULATOR_PROJECT_ID } from "./emulators";

export async function signInNewUser(auth: Auth, email = `${randomUUID()}@example.test`): Promise<User> {
  const credential = await createUserWithEmailAndPassword(auth, email, "password-1234");
  return credential.user;
}

const documentsUrl = () =>
  `http://${inject("firestoreEmulatorHost")}/v1/projects/${EMULATOR_PROJECT_ID}/databases/(default)/documents`;

type RestValue = {
  stringValue?: string;
  integerValue?: string;
  doubleValue?: number;
  booleanValue?: boolean;
  nullValue?: null;
  timestampValue?: string;
  arrayValue?: { values?: RestValue[] };
  mapValue?: { fields?: Record<string, RestValue> };
};

function fromRest(value: RestValue): unknown {
  if (value.stringValue !== undefined) return value.stringValue;
  if (value.integerValue !== undefined) return Number(value.integerValue);
  if (value.doubleValue !== undefined) return value.doubleValue;
  if (value.booleanValue !== undefined) return value.booleanValue;
  if ("nullValue" in value) return null;
  if (value.timestampValue !== undefined) return new Date(value.timestampValue);
  if (value.arrayValue !== undefined) return (value.arrayValue.values ?? []).map(fromRest);
  if (value.mapValue !== undefined) return fromRestFields(value.mapValue.fields ?? {});
  return value;
}

function fromRestFields(fields: Record<string, RestValue>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(fields).map(([key, value]) => [key, fromRest(value)]));
}

/** A document's fields (timestamps as dates), or null when it does not exist. */
export async function adminGetDocument(path: string): Promise<Record<string, unknown> | null> {
  const response = await fetch(`${documentsUrl()}/${path}`, { headers: { Authorization: "Bearer owner" } });
  if (response.status === 404) return null;
  if (!response.ok) throw new Error(`admin read of ${path}: ${response.status}`);
  const body = await response.json();
  return fromRestFields(body.fields ?? {});
}

/** Merges text fields into a document as the server does, past the security rules. */
export async function adminMergeTexts(path: string, fields: Record<string, string>): Promise<void> {
  const mask = Object.keys(fields)
    .map((name) => `updateMask.fieldPaths=${encodeURIComponent(name)}`)
    .join("&");
  const response = await fetch(`${documentsUrl()}/${path}?${mask}`, {
    method: "PATCH",
    headers: { Authorization: "Bearer owner", "Content-Type": "application/json" },
    body: JSON.stringify({
      fields: Object.fromEntries(Object.entries(fields).map(([name, value]) => [name, { stringValue: value }])),
    }),
  });
  if (!response.ok) throw new Error(`admin write of ${path}: ${response.status}`);
}

/** Ids of the documents in a collection. */
export async function adminListDocumentIds(collectionPath: string): Promise<string[]> {
  const response = await fetch(`${documentsUrl()}/${collectionPath}?pageSize=1000&showMissing=false`, {
    headers: { Authorization: "Bearer owner" },
  });
  if (!response.ok) throw new Error(`admin list of ${collectionPath}: ${response.status}`);
  const body = await response.json();
  return (body.documents ?? []).map((entry: { name: string }) => entry.name.split("/").pop());
}

/** Fields of the documents of a collection whose field equals a text. */
export async function adminQuery(
  collectionId: string,
  field: string,
  equals: string,
): Promise<Array<Record<string, unknown>>> {
  const response = await fetch(`${documentsUrl()}:runQuery`, {
    method: "POST",
    headers: { Authorization: "Bearer owner", "Content-Type": "application/json" },
    body: JSON.stringify({
      structuredQuery: {
        from: [{ collectionId }],
        where: { fieldFilter: { field: { fieldPath: field }, op: "EQUAL", value: { stringValue: equals } } },
      },
    }),
  });
  if (!response.ok) throw new Error(`admin query of ${collectionId}: ${response.status}`);
  const rows: Array<{ document?: { fields?: Record<string, RestValue> } }> = await response.json();
  return rows.flatMap((row) => (row.document ? [fromRestFields(row.document.fields ?? {})] : []));
}
