// What a person does with the app's pages, in WebDriver terms: find, click, type, wait for a page,
// sign in on the local stack. Every helper takes the app that startApp() answered.
export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
export const KEYS = { END: '\uE010', BACKSPACE: '\uE003', ENTER: '\uE007', SHIFT: '\uE008' };
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const pathname = (app) => app.execute('return location.pathname');
export const bodyText = (app) => app.execute('return document.body ? document.body.innerText : ""');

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

export const click = async (app, selector) => app.wd('POST', `/element/${await find(app, selector)}/click`, {});
export const type = async (app, selector, text) =>
  app.wd('POST', `/element/${await find(app, selector)}/value`, { text });

/** A button by its visible text, as XPath. */
export const button = (text) => `//button[normalize-space(.)=${JSON.stringify(text)}]`;

/** Waits until the window shows `address` with `text` in it; a failure says what it showed. */
export async function waitForPage(app, address, text, what = address, timeoutMs = 60000) {
  let last = [];
  try {
    await app.waitFor(async () => {
      try {
        last = [await pathname(app), await bodyText(app)];
      } catch {
        return false; // a page load under way
      }
      return last[0] === address && last[1].includes(text);
    }, timeoutMs, what);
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
  if ((await pathname(app).catch(() => '')) !== '/auth/login') {
    await app.wd('POST', '/url', { url: 'appshell://localhost/auth/login' });
  }
  await waitForPage(app, '/auth/login', 'Sign in with Google', 'the login page', timeoutMs);
  await click(app, button('Sign in with Google'));
  await app.waitFor(async () => (await pathname(app).catch(() => '')) === '/tabs/home', timeoutMs, 'the home page after sign-in');
  // The first sign-in writes the user's document.
  const [uid] = await app.waitFor(async () => {
    const ids = await stack.firestore.listDocumentIds('users');
    return ids.length ? ids : null;
  }, 20000, 'the user document');
  return uid;
}

/** Seconds of a player's "m:ss" text (null or empty reads 0). */
export function clockSeconds(text) {
  const [minutes, seconds] = String(text || '0:00').split(':').map(Number);
  return minutes * 60 + seconds;
}
