// Reads and writes Firestore emulator documents as an administrator (the emulator accepts
// the bearer token "owner" and then skips the security rules), through its REST surface.

function toRest(value) {
  if (value === null || value === undefined) return { nullValue: null };
  if (value instanceof Date) return { timestampValue: value.toISOString() };
  if (typeof value === 'string') return { stringValue: value };
  if (typeof value === 'boolean') return { booleanValue: value };
  if (typeof value === 'number') return Number.isInteger(value) ? { integerValue: String(value) } : { doubleValue: value };
  if (Array.isArray(value)) return { arrayValue: { values: value.map(toRest) } };
  if (typeof value === 'object') return { mapValue: { fields: toRestFields(value) } };
  throw new Error(`cannot store ${typeof value} in Firestore`);
}

function toRestFields(object) {
  return Object.fromEntries(Object.entries(object).map(([key, value]) => [key, toRest(value)]));
}

function fromRest(value) {
  if ('stringValue' in value) return value.stringValue;
  if ('integerValue' in value) return Number(value.integerValue);
  if ('doubleValue' in value) return value.doubleValue;
  if ('booleanValue' in value) return value.booleanValue;
  if ('nullValue' in value) return null;
  if ('timestampValue' in value) return new Date(value.timestampValue);
  if ('arrayValue' in value) return (value.arrayValue.values ?? []).map(fromRest);
  if ('mapValue' in value) return fromRestFields(value.mapValue.fields ?? {});
  return value;
}

function fromRestFields(fields) {
  return Object.fromEntries(Object.entries(fields).map(([key, value]) => [key, fromRest(value)]));
}

const encodePath = (path) => path.split('/').map(encodeURIComponent).join('/');

export function firestoreAdmin(host, projectId) {
  const root = `http://${host}/v1/projects/${projectId}/databases/(default)/documents`;
  const admin = { Authorization: 'Bearer owner' };
  return {
    /** A document's fields (timestamps as dates), or null when it does not exist. */
    async getDocument(path) {
      const response = await fetch(`${root}/${encodePath(path)}`, { headers: admin });
      if (response.status === 404) return null;
      if (!response.ok) throw new Error(`admin read of ${path}: ${response.status} ${await response.text()}`);
      const body = await response.json();
      return fromRestFields(body.fields ?? {});
    },
    /** Writes the fields; with merge, only the named top-level fields are replaced. */
    async setDocument(path, fields, { merge = false } = {}) {
      const mask = merge ? Object.keys(fields).map((f) => `updateMask.fieldPaths=${encodeURIComponent('`' + f.replace(/`/g, '\\`') + '`')}`).join('&') : '';
      const response = await fetch(`${root}/${encodePath(path)}${mask ? `?${mask}` : ''}`, {
        method: 'PATCH',
        headers: { ...admin, 'Content-Type': 'application/json' },
        body: JSON.stringify({ fields: toRestFields(fields) }),
      });
      if (!response.ok) throw new Error(`admin write of ${path}: ${response.status} ${await response.text()}`);
    },
    async deleteDocument(path) {
      const response = await fetch(`${root}/${encodePath(path)}`, { method: 'DELETE', headers: admin });
      if (!response.ok && response.status !== 404) throw new Error(`admin delete of ${path}: ${response.status}`);
    },
    /** Ids of the documents in a collection. */
    async listDocumentIds(collectionPath) {
      const response = await fetch(`${root}/${encodePath(collectionPath)}?pageSize=1000`, { headers: admin });
      if (!response.ok) throw new Error(`admin list of ${collectionPath}: ${response.status}`);
      const body = await response.json();
      return (body.documents ?? []).map((entry) => entry.name.split('/').pop());
    },
    /** Fields of the documents of a collection group whose field equals a text. */
    async query(collectionId, field, equals) {
      const response = await fetch(`${root}:runQuery`, {
        method: 'POST',
        headers: { ...admin, 'Content-Type': 'application/json' },
        body: JSON.stringify({
          structuredQuery: {
            from: [{ collectionId, allDescendants: true }],
            where: { fieldFilter: { field: { fieldPath: field }, op: 'EQUAL', value: { stringValue: equals } } },
          },
        }),
      });
      if (!response.ok) throw new Error(`admin query of ${collectionId}: ${response.status}`);
      const rows = await response.json();
      return rows.flatMap((row) => (row.document ? [fromRestFields(row.document.fields ?? {})] : []));
    },
    /** Removes every document. */
    async reset() {
      const response = await fetch(`http://${host}/emulator/v1/projects/${projectId}/databases/(default)/documents`, {
        method: 'DELETE',
      });
      if (!response.ok) throw new Error(`Firestore reset: ${response.status}`);
    },
  };
}

/** Users of the Auth emulator: creation with a fixed uid, ID tokens, reset. */
export function authAdmin(host, projectId, apiKey, appHost = host) {
  const base = `http://${host}/identitytoolkit.googleapis.com/v1`;
  // Sign-ins go where the app sends them (the stack's front), so they meet its checks.
  const appBase = `http://${appHost}/identitytoolkit.googleapis.com/v1`;
  const json = async (response, what) => {
    const body = await response.json().catch(() => ({}));
    if (!response.ok) throw new Error(`${what}: ${response.status} ${body?.error?.message ?? ''}`);
    return body;
  };
  return {
    /** Creates (or replaces) a password user; resolves {uid, email, idToken}. */
    async createUser({ uid, email, password = 'password-1234', displayName } = {}) {
      uid = uid || `user-${Math.random().toString(36).slice(2, 10)}`;
      email = email || `${uid}@tesmors.test`;
      await fetch(`${base}/projects/${projectId}/accounts:batchDelete`, {
        method: 'POST',
        headers: { Authorization: 'Bearer owner', 'Content-Type': 'application/json' },
        body: JSON.stringify({ localIds: [uid], force: true }),
      });
      await json(
        await fetch(`${base}/projects/${projectId}/accounts:batchCreate`, {
          method: 'POST',
          headers: { Authorization: 'Bearer owner', 'Content-Type': 'application/json' },
          body: JSON.stringify({ users: [{ localId: uid, email, rawPassword: password, displayName, emailVerified: true }] }),
        }),
        'create user',
      );
      const signedIn = await json(
        await fetch(`${base}/accounts:signInWithPassword?key=${apiKey}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ email, password, returnSecureToken: true }),
        }),
        'sign in',
      );
      return { uid, email, password, idToken: signedIn.idToken, refreshToken: signedIn.refreshToken };
    },
    /** Deletes a user, as an administrator does; their ID tokens then stop working. */
    async deleteUser(uid) {
      await json(
        await fetch(`${base}/projects/${projectId}/accounts:batchDelete`, {
          method: 'POST',
          headers: { Authorization: 'Bearer owner', 'Content-Type': 'application/json' },
          body: JSON.stringify({ localIds: [uid], force: true }),
        }),
        'delete user',
      );
    },
    /**
     * Signs in with a Google or Apple ID token as the app does; resolves the emulator's
     * answer ({localId, idToken, email, ...}) or rejects with its error message.
     */
    async signInWithIdp(idToken, providerId = 'google.com', nonce) {
      const postBody = new URLSearchParams({ id_token: idToken, providerId });
      if (nonce) postBody.set('nonce', nonce);
      return json(
        await fetch(`${appBase}/accounts:signInWithIdp?key=${apiKey}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ postBody: postBody.toString(), requestUri: 'http://localhost', returnSecureToken: true, returnIdpCredential: true }),
        }),
        'signInWithIdp',
      );
    },
    async reset() {
      const response = await fetch(`http://${host}/emulator/v1/projects/${projectId}/accounts`, { method: 'DELETE' });
      if (!response.ok) throw new Error(`Auth reset: ${response.status}`);
    },
  };
}
