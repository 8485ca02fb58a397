// The window frame in the real app: the not-found page and the back button, the window
// controls (full screen, maximize, minimize) and the permission check of "+ New Tesmor". The
// pages behind the sign-in guard are driven signed in, on the local stack.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { start } from '../../scripts/stack/stack.mjs';
import { startApp } from './lib/app.mjs';
import { LOGIN_PAGE, button, click, clickInPage, find, pathname, signedInApp, sleep, waitForPage, waitForSignedInPage } from './lib/ui.mjs';

// Window states (full screen, maximized, minimized) change through a window manager.
let wm;
let stack;
before(async () => {
  if (spawnSync('which', ['openbox']).status === 0) {
    wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
    await sleep(500);
  }
  stack = await start();
});
after(async () => {
  wm?.kill('SIGTERM');
  await stack?.stop();
});

const exists = (app, css) => app.execute('return !!document.querySelector(arguments[0])', [css]);
const windowState = async (app, which) =>
  (await app.invoke(`plugin:window|is_${which}`, { label: 'main' })).value;

describe('not-found page', () => {
  test('the heading lies inside the window; Back returns to "/" by a full load', async () => {
    const app = await signedInApp(stack);
    try {
      // As after a visit of the start page alone (which moves on by itself).
      await app.execute('localStorage.setItem("navigationHistory", \'["/"]\')');
      await app.wd('POST', '/url', { url: 'appshell://localhost/404.html' });
      await app.pageReady();
      await waitForSignedInPage(app, '/404.html', 'the not-found page');
      const box = await app.execute(`
        const r = [...document.querySelectorAll('h2')].find((h) => h.textContent === 'Page Not Found').getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, height: innerHeight };`);
      assert.ok(box.top >= 40 && box.bottom <= box.height, JSON.stringify(box));
      assert.deepEqual(await app.execute('return JSON.parse(localStorage.getItem("navigationHistory"))'), ['/', '/404.html']);

      await app.execute('window.__beforeBack = true');
      await click(app, 'button[aria-label="Back"]');
      await app.waitFor(async () => {
        try {
          return await app.execute('return window.__beforeBack === undefined && document.readyState === "complete"');
        } catch {
          return false; // the load under way
        }
      }, 10000, 'full load');
      assert.equal(await app.execute('return new URL(performance.getEntriesByType("navigation")[0].name).pathname'), '/');
      // The entry was dropped before the load; the start page then moves on to the home page,
      // which may record its own visit.
      const history = await app.execute('return JSON.parse(localStorage.getItem("navigationHistory"))');
      assert.equal(history[0], '/', JSON.stringify(history));
      assert.equal(history.includes('/404.html'), false, JSON.stringify(history));
    } finally { await app.quit(); }
  });
});

describe('window controls', { skip: !spawnSync('which', ['openbox']).stdout.length && 'no window manager' }, () => {
  let app;
  before(async () => {
    app = await startApp();
    // A signed-out start moves on by full loads until the login page; on a busy machine a step
    // can stay long enough to look settled. The controls are tried where the start ends.
    await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page');
  });
  after(async () => { await app?.quit(); });

  test('the green circle enters full screen and hides the circles; Escape leaves it and shows them', async () => {
    await click(app, 'button[aria-label="Full screen"]');
    await app.waitFor(async () => (await windowState(app, 'fullscreen')) === true, 5000, 'full screen');
    await app.waitFor(async () => !(await exists(app, '.window-controls')), 5000, 'circles hidden');
    await app.execute('window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))');
    await app.waitFor(async () => (await windowState(app, 'fullscreen')) === false, 5000, 'left full screen');
    await app.waitFor(() => exists(app, '.window-controls'), 5000, 'circles shown');
  });

  test('with Alt held the green circle maximizes and restores', async () => {
    const altClick = () => app.execute(`document.querySelector('button[aria-label="Full screen"]')
      .dispatchEvent(new MouseEvent('click', { bubbles: true, altKey: true }))`);
    await altClick();
    await app.waitFor(async () => (await windowState(app, 'maximized')) === true, 5000, 'maximized');
    assert.equal(await windowState(app, 'fullscreen'), false);
    await altClick();
    await app.waitFor(async () => (await windowState(app, 'maximized')) === false, 5000, 'restored');
  });

  test('the yellow circle minimizes the window', async () => {
    const clients = () => (spawnSync('xprop', ['-root', '_NET_CLIENT_LIST']).stdout.toString().match(/0x[0-9a-f]+/g) || []);
    const iconic = () => clients().some((id) => /Iconic/.test(spawnSync('xprop', ['-id', id, 'WM_STATE']).stdout.toString()));
    assert.equal(iconic(), false);
    await clickInPage(app, 'button[aria-label="Minimize window"]');
    await app.waitFor(async () => iconic(), 5000, 'minimized');
  });
});

describe('new tesmor menu', { skip: !process.env.PULSE_SERVER && 'PULSE_SERVER is not set' }, () => {
  const pactl = (...args) => spawnSync('pactl', args).stdout.toString();
  const MIC_ARGS = ['source_name=mic', 'master=micfeed.monitor', 'channels=1', 'source_properties=device.description=Microphone'];
  const menuItems = (app) => app.execute('return [...document.querySelectorAll("[role=menuitem]")].map((e) => e.textContent)');
  const dialogText = (app) => app.execute('return document.querySelector("[role=dialog]")?.innerText ?? ""');

  test('without a microphone, + New Tesmor → Recording opens Required Permissions and stays', async () => {
    const module = pactl('list', 'short', 'modules').split('\n').find((l) => /module-remap-source/.test(l) && /source_name=mic\b/.test(l))?.split('\t')[0];
    assert.ok(module, 'test microphone module not found');
    const app = await signedInApp(stack);
    try {
      pactl('unload-module', module);
      // The menu reads the permissions once, when it mounts: load the page without the microphone.
      await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/home' });
      await waitForSignedInPage(app, '/tabs/home', 'the home page without a microphone');
      await click(app, button('+ New Tesmor'));
      await app.waitFor(async () => (await menuItems(app)).length > 0, 5000, 'menu');
      assert.deepEqual(await menuItems(app), ['File Upload', 'Recording']);
      await click(app, '//*[@role="menuitem"][normalize-space(.)="Recording"]');
      await find(app, '[role="dialog"]');
      await app.waitFor(async () => /Required Permissions/.test(await dialogText(app)), 10000, 'permissions dialog');
      const dialog = await dialogText(app);
      assert.match(dialog, /Request Access/);
      assert.match(dialog, /If Permission Prompts Don't Appear/);
      await sleep(1000);
      assert.equal(await pathname(app), '/tabs/home');

      // The microphone back: a refresh shows both granted.
      pactl('load-module', 'module-remap-source', ...MIC_ARGS);
      pactl('set-default-source', 'mic');
      await click(app, 'button[title="Refresh permissions"]');
      await app.waitFor(async () => /All Permissions Granted/.test(await dialogText(app)), 10000, 'granted');
      // Drawn in full, with the not-allowed cursor under the pointer (which needs pointer events).
      const look = await app.execute(`const b = [...document.querySelectorAll('[role=dialog] button')]
        .find((e) => e.textContent.trim() === 'All Permissions Granted');
        const s = getComputedStyle(b);
        return { disabled: b.disabled, opacity: s.opacity, cursor: s.cursor, pointerEvents: s.pointerEvents };`);
      assert.deepEqual(look, { disabled: true, opacity: '1', cursor: 'not-allowed', pointerEvents: 'auto' });
    } finally {
      if (!/source_name=mic\b/.test(pactl('list', 'short', 'modules'))) {
        pactl('load-module', 'module-remap-source', ...MIC_ARGS);
        pactl('set-default-source', 'mic');
      }
      await app.quit();
    }
  });
});
