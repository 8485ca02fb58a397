// The window frame in the real app: the not-found page and the back button, the window
// controls (full screen, maximize, minimize) and the permission check of "+ New Tesmor".
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { startApp } from './lib/app.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// Window states (full screen, maximized, minimized) change through a window manager.
let wm;
before(async () => {
  if (spawnSync('which', ['openbox']).status === 0) {
    wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
    await sleep(500);
  }
});
after(() => { wm?.kill('SIGTERM'); });

async function find(app, css) {
  const el = await app.wd('POST', '/element', { using: 'css selector', value: css });
  return el[ELEMENT];
}
const click = async (app, css) => app.wd('POST', `/element/${await find(app, css)}/click`, {});
const exists = (app, css) => app.execute('return !!document.querySelector(arguments[0])', [css]);
const path = (app) => app.execute('return location.pathname');
const windowState = async (app, which) =>
  (await app.invoke(`plugin:window|is_${which}`, { label: 'main' })).value;

// Pages behind the sign-in guard are sent to the login page when no one is signed in.
async function openRoute(app, t, route) {
  await app.wd('POST', '/url', { url: 'appshell://localhost' + route });
  await app.pageReady();
  // The guard's redirect to the login page takes a moment (and may be a full load).
  for (let i = 0; i < 20 && !(await path(app).catch(() => '')).startsWith('/auth/login'); i++) await sleep(250);
  if ((await path(app).catch(() => '')).startsWith('/auth/login')) {
    t.skip('the route needs a signed-in user');
    return false;
  }
  return true;
}

describe('not-found page', () => {
  test('the heading lies inside the window; Back returns to "/" by a full load', async (t) => {
    const app = await startApp();
    try {
      // As after a visit of the start page alone (which moves on by itself).
      await app.execute('localStorage.setItem("navigationHistory", \'["/"]\')');
      if (!(await openRoute(app, t, '/404.html'))) return;
      await app.waitFor(() => exists(app, 'h2'), 10000, 'not-found heading');
      const box = await app.execute(`
        const r = [...document.querySelectorAll('h2')].find((h) => h.textContent === 'Page Not Found').getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, height: innerHeight };`);
      assert.ok(box.top >= 40 && box.bottom <= box.height, JSON.stringify(box));
      assert.deepEqual(await app.execute('return JSON.parse(localStorage.getItem("navigationHistory"))'), ['/', '/404.html']);

      await app.execute('window.__beforeBack = true');
      await click(app, 'button[aria-label="Back"]');
      await app.waitFor(async () => (await app.execute('return window.__beforeBack === undefined && document.readyState === "complete"')), 10000, 'full load');
      assert.equal(await app.execute('return new URL(performance.getEntriesByType("navigation")[0].name).pathname'), '/');
      assert.deepEqual(await app.execute('return JSON.parse(localStorage.getItem("navigationHistory"))'), ['/']);
    } finally { await app.quit(); }
  });
});

describe('window controls', { skip: !spawnSync('which', ['openbox']).stdout.length && 'no window manager' }, () => {
  let app;
  before(async () => { app = await startApp(); });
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
    await click(app, 'button[aria-label="Minimize window"]');
    await app.waitFor(async () => iconic(), 5000, 'minimized');
  });
});

describe('new tesmor menu', { skip: !process.env.PULSE_SERVER && 'PULSE_SERVER is not set' }, () => {
  const pactl = (...args) => spawnSync('pactl', args).stdout.toString();
  const MIC_ARGS = ['source_name=mic', 'master=micfeed.monitor', 'channels=1', 'source_properties=device.description=Microphone'];

  test('without a microphone, + New Tesmor → Recording opens Required Permissions and stays', async (t) => {
    const module = pactl('list', 'short', 'modules').split('\n').find((l) => /module-remap-source/.test(l) && /source_name=mic\b/.test(l))?.split('\t')[0];
    assert.ok(module, 'test microphone module not found');
    const app = await startApp();
    try {
      pactl('unload-module', module);
      if (!(await openRoute(app, t, '/tabs/home'))) return;
      await app.waitFor(() => exists(app, 'button[aria-haspopup="menu"]'), 10000, 'New Tesmor button');
      await click(app, 'button[aria-haspopup="menu"]');
      await app.waitFor(() => exists(app, '[role="menuitem"]'), 5000, 'menu');
      const items = await app.execute('return [...document.querySelectorAll("[role=menuitem]")].map((e) => e.textContent)');
      assert.deepEqual(items, ['File Upload', 'Recording']);
      await app.execute('[...document.querySelectorAll("[role=menuitem]")].find((e) => e.textContent === "Recording").click()');
      await app.waitFor(() => exists(app, '[role="dialog"]'), 10000, 'permissions dialog');
      const dialog = await app.execute('return document.querySelector("[role=dialog]").innerText');
      assert.match(dialog, /Required Permissions/);
      assert.match(dialog, /Request Access/);
      assert.match(dialog, /If Permission Prompts Don't Appear/);
      assert.equal(await path(app), '/tabs/home');

      // The microphone back: a refresh shows both granted.
      pactl('load-module', 'module-remap-source', ...MIC_ARGS);
      pactl('set-default-source', 'mic');
      await click(app, 'button[title="Refresh permissions"]');
      await app.waitFor(async () => /All Permissions Granted/.test(await app.execute('return document.querySelector("[role=dialog]").innerText')), 10000, 'granted');
    } finally {
      if (!/source_name=mic\b/.test(pactl('list', 'short', 'modules'))) {
        pactl('load-module', 'module-remap-source', ...MIC_ARGS);
        pactl('set-default-source', 'mic');
      }
      await app.quit();
    }
  });
});
