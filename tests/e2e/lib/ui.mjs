// What a person does with the app's pages, in WebDriver terms: find, click, type, wait for a page,
// sign in on the local stack. Every helper takes the app that startApp() answered.
import { startApp, EXE } from './app.mjs';

export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
export const KEYS = { END: '\uE010', BACKSPACE: '\uE003', ENTER: '\uE007', SHIFT: '\uE008' };
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const pathname = (app) => app.execute('return location.pathname');
export const bodyText = (app) => app.execute('return document.body ? document.body.innerText : ""');
// The address and the text of one page: two reads may straddle a page load.
export const addressAndText = (app, address) =>
  app.execute(`return [${address}, document.body ? document.body.innerText : ""]`);

// A locator starting with "/" or "(" is XPath, anything else a CSS selector.
const locator = (selector) =>
  /^[/(]/.test(selector) ? { using: 'xpath', value: selector } : { using: 'css selector', value: selector };

/** The element once it is there: a page may still be loading or rendering. */
export async function find(app, selector, timeoutMs = 10000) {
  let failure;
  try {
    const found = await app.waitFor(async () => {
      try {
        return await app.wd('POST', '/element', locator(selector));
      } catch (error) {
        failure = error;
        return null;
      }
    }, timeoutMs, selector);
    return found[ELEMENT];
  } catch (error) {
    throw new Error(`${error.message} (${failure?.message ?? 'not found'})`);
  }
}

export async function click(app, selector) {
  // A control drawn anew between its lookup and the click is looked up again.
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await app.wd('POST', `/element/${await find(app, selector)}/click`, {});
    } catch (error) {
      if (attempt >= 3 || !String(error.message).includes('stale element reference')) throw error;
    }
  }
}
export const type = async (app, selector, text) =>
  app.wd('POST', `/element/${await find(app, selector)}/value`, { text });

/**
 * Clicks from the page itself, for a control that hides or minimises its window: WebDriver's own
 * click waits for the window to render the click, which a hidden window may never do.
 */
export async function clickInPage(app, selector) {
  const element = await find(app, selector);
  await app.execute('arguments[0].click()', [{ [ELEMENT]: element }]);
}

/** A button by its visible text, as XPath. */
export const button = (text) => `//button[normalize-space(.)=${JSON.stringify(text)}]`;

/**
 * Waits until the window shows `address` (a path, or a path with its query) with `text` in it; a
 * failure says what it showed.
 */
export async function waitForPage(app, address, text, what = address, timeoutMs = 60000) {
  const where = address.includes('?') ? 'location.pathname + location.search' : 'location.pathname';
  let last = [];
  try {
    await app.waitFor(async () => {
      try {
        last = await addressAndText(app, where);
      } catch {
        return false; // a page load under way
      }
      return last[0] === address && last[1].includes(text);
    }, timeoutMs, what);
  } catch (error) {
    throw new Error(`${error.message}; the window showed ${last[0]}: ${JSON.stringify(last[1]?.slice(0, 300))}`);
  }
}

// What the sign-in guard shows instead of a page while it decides or leaves.
export const GUARD_TEXTS = ['Checking authentication...', 'Redirecting to login...'];
// A signed-out visit of the login page ends here: the guard's own redirect is a full load.
export const LOGIN_PAGE = '/auth/login?from=%2Fauth%2Flogin';

/** Waits until the window shows `address` past the sign-in guard, and the page has stayed. */
export async function waitForSignedInPage(app, address, what = address, timeoutMs = 60000) {
  let last = [];
  const settled = async () => {
    try {
      last = await addressAndText(app, 'location.pathname');
    } catch {
      return false; // a page load under way
    }
    return last[0] === address && last[1].trim() !== '' && !GUARD_TEXTS.some((t) => last[1].includes(t));
  };
  try {
    await app.waitFor(settled, timeoutMs, what);
    await sleep(500);
    await app.waitFor(settled, timeoutMs, `${what} to stay`);
  } catch (error) {
    throw new Error(`${error.message}; the window showed ${last[0]}: ${JSON.stringify(last[1]?.slice(0, 300))}`);
  }
}

/**
 * Signs in with Google through the stack's browser stand-in, as a person does from the login page,
 * and answers the user's uid once the home page shows. The stack's browser must be registered for
 * the app (stack.browser.register(app.env, { appExe })).
 */
export async function signInWithGoogle(app, stack, timeoutMs = 60000) {
  const here = await app.execute('return location.pathname + location.search').catch(() => '');
  if (here !== LOGIN_PAGE) await app.wd('POST', '/url', { url: 'appshell://localhost/auth/login' });
  // Not before the guard's load: a click on the page it replaces is lost. The sign-in state
  // comes from local storage at once: a page left on "Loading..." is a fault, not retried.
  await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page', timeoutMs);
  await click(app, button('Sign in with Google'));
  await waitForSignedInPage(app, '/tabs/home', 'the home page after sign-in', timeoutMs);
  const uid = await app.waitFor(() => signedInUid(app), 20000, 'the signed-in user');
  // The first sign-in writes the user's document.
  await app.waitFor(async () => (await stack.firestore.listDocumentIds('users')).includes(uid), 20000, 'the user document');
  return uid;
}

/** The uid of the user signed in to the app's window, as the app keeps its sign-in; null when none. */
export function signedInUid(app) {
  return app.execute(`for (const key of Object.keys(localStorage))
      if (key.startsWith('firebase:authUser:')) return JSON.parse(localStorage.getItem(key)).uid;
    return null;`);
}

/** A fresh app with the stack's account signed in, on the home page (the stack's state reset first). */
export async function signedInApp(stack) {
  await stack.reset();
  const app = await startApp();
  try {
    stack.browser.register(app.env, { appExe: EXE });
    await signInWithGoogle(app, stack);
    return app;
  } catch (error) {
    await app.quit();
    throw error;
  }
}

/** Signs out as a person does: the user menu's Settings, then "Sign Out" on the settings page. */
export async function signOut(app) {
  await click(app, '//button[@aria-label="Open user menu"]');
  await click(app, '//*[@role="menuitem"][normalize-space(.)="Settings"]');
  await waitForSignedInPage(app, '/tabs/settings', 'the settings page');
  await click(app, button('Sign Out'));
}

/** The window handles: WebDriver's current one, the other one, and how many there are. */
export async function handles(app) {
  const current = await app.wd('GET', '/window');
  const all = await app.wd('GET', '/window/handles');
  return { main: current, mini: all.find((h) => h !== current), count: all.length };
}

export const visibility = (app) => app.execute('return document.visibilityState');

/** Runs fn with WebDriver switched to the window `handle`, then switches back. */
export async function inWindow(app, handle, fn) {
  const back = await app.wd('GET', '/window');
  await app.wd('POST', '/window', { handle });
  try {
    return await fn();
  } finally {
    await app.wd('POST', '/window', { handle: back });
  }
}

/** Seconds of a player's "m:ss" text (null or empty reads 0). */
export function clockSeconds(text) {
  const [minutes, seconds] = String(text || '0:00').split(':').map(Number);
  return minutes * 60 + seconds;
}

/** Focuses the element and presses a key on it (Space by default). */
export async function pressKeyOn(app, selector, key = ' ') {
  const element = await find(app, selector);
  await app.execute('arguments[0].focus()', [{ [ELEMENT]: element }]);
  await app.wd('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
  });
}
