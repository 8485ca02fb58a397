// How quickly a page shows, on the page's own clock: from the start of its load to the first
// look that finds it shown; and the home page the offline start files wait for.
import assert from 'node:assert/strict';
import { GUARD_TEXTS, bodyText, pathname } from './ui.mjs';

// What a user waits for at most, and the margin a loaded machine gets on top. With four such
// files and a build beside it a start took up to 3.3 s; a page that waits on the network instead
// waits 10 s (the store's limit) or 30 s (the sign-in library's), far past the margin.
export const SHOWN_WITHIN_MS = 2000;
export const LOADED_MACHINE_MARGIN_MS = 3000;

/** Milliseconds from the start of the window's page load until `shown(text)` holds (a page load under way is waited out). */
export async function msUntilShown(app, shown, what, timeoutMs = 60000) {
  let last = '';
  return app.waitFor(async () => {
    try {
      const [text, since] = await app.execute('return [document.body ? document.body.innerText : "", performance.now()]');
      last = text;
      return (await shown(text)) ? Math.max(1, Math.round(since)) : 0;
    } catch {
      return 0;
    }
  }, timeoutMs, what).catch((error) => {
    throw new Error(`${error.message}; the window showed ${JSON.stringify(last.slice(0, 300))}`);
  });
}

export function assertQuick(ms, what) {
  assert.ok(ms < SHOWN_WITHIN_MS + LOADED_MACHINE_MARGIN_MS, `${what} took ${ms} ms`);
}

/** A completed meeting of the user in the store, once the home list shows it: what the saved sign-in must show offline. */
export async function storeKeptReview(app, stack, uid) {
  await stack.firestore.setDocument(`users/${uid}/tesmors/kept-1`, {
    id: 'kept-1',
    name: 'Kept review',
    emoji: '\u{1F399}\u{FE0F}',
    dateCreated: new Date(),
    durationInSeconds: 60,
    tesmorType: 'audioRecording',
    status: 'completed',
  });
  await app.waitFor(async () => (await bodyText(app)).includes('Kept review'), 20000, 'the list from the store');
}

/** Home past the sign-in guard, listing the meeting storeKeptReview stored (`text`: the page's). */
export const homeWithKeptReview = async (app, text) =>
  (await pathname(app)) === '/tabs/home' && text.includes('Kept review') && !GUARD_TEXTS.some((t) => text.includes(t));
