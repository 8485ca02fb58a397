// Signs the app in on the user's road: "Sign in with Google" on the login page, the consent
// page in the stack's test browser, the tesmors:// link back, the home page.
import { EXE } from './app.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export async function signInWithGoogle(app, stack) {
  stack.browser.register(app.env, { appExe: EXE });
  await app.wd('POST', '/url', { url: 'appshell://localhost/auth/login' });
  await app.pageReady();
  await app.waitFor(async () => {
    try {
      return (await app.execute('return document.body ? document.body.innerText : ""')).includes('Sign in with Google');
    } catch {
      return false;
    }
  }, 60000, 'the login page');
  const found = await app.wd('POST', '/element', { using: 'xpath', value: '//button[normalize-space(.)="Sign in with Google"]' });
  await app.wd('POST', `/element/${found[ELEMENT]}/click`, {});
  await app.waitFor(async () => {
    try {
      return (await app.execute('return location.pathname')) === '/tabs/home';
    } catch {
      return false;
    }
  }, 60000, 'the home page after signing in');
}
