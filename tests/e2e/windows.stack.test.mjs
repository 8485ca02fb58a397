// The main and mini windows, and the window controls and drag regions pages use. The mini
// window's page is behind the sign-in guard: what it loaded is read signed in, on the local stack.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { start } from '../../scripts/stack/stack.mjs';
import { startApp } from './lib/app.mjs';
import { LOGIN_PAGE, handles, inWindow, signedInApp, sleep, visibility, waitForPage } from './lib/ui.mjs';

// Window states (maximized, full screen) change through a window manager.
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

// Runs fn with WebDriver switched to the mini window.
async function inMini(app, fn) {
  const { mini } = await handles(app);
  assert.ok(mini, 'no mini window');
  return inWindow(app, mini, fn);
}

// The URL the host loaded into the window.
const loadedUrl = (app) => app.execute('return performance.getEntriesByType("navigation")[0].name');

describe('mini window', () => {
  test('open_main_from_mini before any mini window shows the main window and answers null', async () => {
    const app = await startApp();
    try {
      // A call from a page that a full load replaces never answers: made where the start ends.
      await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page');
      assert.deepEqual(await app.invoke('open_main_from_mini', {}), { ok: true, value: null });
      assert.equal((await handles(app)).count, 1);
      assert.equal(await visibility(app), 'visible');
      assert.match(app.output(), /Opening main window from mini window\n(.*\n)*Main window opened successfully/);
    } finally { await app.quit(); }
  });

  test('created once with the stopped timer, then only shown: the first URL stays', async () => {
    const app = await signedInApp(stack);
    try {
      assert.deepEqual(await app.invoke('create_mini_window', {}), { ok: true, value: null });
      await app.waitFor(async () => (await visibility(app)) === 'hidden', 10000, 'main hidden');
      const first = await inMini(app, async () => ({
        url: await loadedUrl(app),
        label: await app.execute('return window.__APPSHELL_INTERNALS__.label'),
        size: await app.execute('return [innerWidth, innerHeight]'),
      }));
      assert.equal(first.url, 'appshell://localhost/mini-window?title=');
      assert.equal(first.label, 'miniWindow');
      assert.deepEqual(first.size, [370, 58]);
      assert.match(app.output(), /Creating mini window with options\n(.*\n)*Mini window created successfully/);

      // Back to main: the mini window is hidden, not closed.
      assert.deepEqual(await app.invoke('open_main_from_mini', {}), { ok: true, value: null });
      await app.waitFor(async () => (await visibility(app)) === 'visible', 10000, 'main shown');
      assert.equal((await handles(app)).count, 2);
      assert.equal(await inMini(app, () => visibility(app)), 'hidden');

      // A rename and a running timer do not change the existing window.
      await app.invoke('start_timer', { title: 'Renamed' });
      assert.deepEqual(await app.invoke('create_mini_window', {}), { ok: true, value: null });
      assert.match(app.output(), /Mini window already exists, showing it/);
      await app.waitFor(async () => (await visibility(app)) === 'hidden', 10000, 'main hidden again');
      assert.equal(await inMini(app, () => loadedUrl(app)), 'appshell://localhost/mini-window?title=');
      assert.equal(await inMini(app, () => visibility(app)), 'visible');
      assert.equal((await handles(app)).count, 2);
      // The main window already hidden: hidden again without error.
      assert.deepEqual(await app.invoke('create_mini_window', {}), { ok: true, value: null });
    } finally { await app.quit(); }
  });

  test('the URL of a running timer and a title with a space, an ampersand and é', async () => {
    const app = await signedInApp(stack);
    try {
      await app.invoke('start_timer', { title: 'Q3 plan & café' });
      assert.deepEqual(await app.invoke('create_mini_window', {}), { ok: true, value: null });
      const url = await inMini(app, () => loadedUrl(app));
      assert.equal(url, 'appshell://localhost/mini-window?title=Q3%20plan%20%26%20caf%C3%A9&elapsed=0');
    } finally { await app.quit(); }
  });
});

describe('window controls', () => {
  let app;
  before(async () => {
    app = await startApp();
    // A signed-out start moves on by full loads until the login page; on a busy machine a step
    // can stay long enough to look settled. The controls are tried where the start ends.
    await waitForPage(app, LOGIN_PAGE, 'Sign in with Google', 'the login page');
  });
  after(async () => { await app?.quit(); });

  test('title, full screen and maximize answer through the bridge', async () => {
    assert.deepEqual(await app.invoke('plugin:window|set_title', { label: 'main', value: 'Renamed window' }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('plugin:window|is_fullscreen', { label: 'main' }), { ok: true, value: false });
    assert.deepEqual(await app.invoke('plugin:window|is_maximized', { label: 'main' }), { ok: true, value: false });
    if (!wm) return;
    assert.deepEqual(await app.invoke('plugin:window|set_fullscreen', { label: 'main', value: true }), { ok: true, value: null });
    await app.waitFor(async () => (await app.invoke('plugin:window|is_fullscreen', { label: 'main' })).value === true, 5000, 'full screen');
    await app.invoke('plugin:window|set_fullscreen', { label: 'main', value: false });
    await app.waitFor(async () => (await app.invoke('plugin:window|is_fullscreen', { label: 'main' })).value === false, 5000, 'not full screen');
    assert.deepEqual(await app.invoke('plugin:window|toggle_maximize', { label: 'main' }), { ok: true, value: null });
    await app.waitFor(async () => (await app.invoke('plugin:window|is_maximized', { label: 'main' })).value === true, 5000, 'maximized');
    await app.invoke('plugin:window|internal_toggle_maximize', { label: 'main' });
    await app.waitFor(async () => (await app.invoke('plugin:window|is_maximized', { label: 'main' })).value === false, 5000, 'restored');
  });

  test('arguments are checked; ungranted window commands are refused', async () => {
    const bad = await app.invoke('plugin:window|set_fullscreen', { label: 'main', value: 'yes' });
    assert.match(bad.error, /`value`/);
    const missing = await app.invoke('plugin:window|is_maximized', { label: 'nope' });
    assert.deepEqual(missing, { ok: false, error: 'window not found: nope' });
    for (const cmd of ['set_size', 'show', 'hide', 'set_focus', 'maximize', 'create']) {
      const r = await app.invoke('plugin:window|' + cmd, { label: 'main' });
      assert.equal(r.ok, false, cmd);
      assert.match(r.error, /not allowed/, cmd);
    }
  });

  test('the resize event names its window and size', async () => {
    await app.executeAsync(`const done = arguments[0];
      window.__resizes = [];
      window.__APPSHELL__.event.listen('appshell://resize', (e) => window.__resizes.push(e.payload)).then(() => done(true));`);
    await app.wd('POST', '/window/rect', { width: 1000, height: 760 });
    const got = await app.waitFor(async () => {
      const r = await app.execute('return window.__resizes');
      return r.find((p) => p.width === 1000 && p.height === 760);
    }, 10000, 'resize event');
    assert.deepEqual(got, { label: 'main', width: 1000, height: 760 });
  });

  test('drag regions start a window move, except on controls; a double press toggles maximize', async () => {
    await app.execute(`
      document.body.insertAdjacentHTML('beforeend', \`
        <div id="bar" data-appshell-drag-region="true" style="height:40px">
          <span id="plain">title</span><button id="btn">x</button><a id="link" href="#">l</a>
          <input id="field"><div id="edit" contenteditable="true">e</div><div id="role" role="button">r</div>
          <div id="off" data-appshell-drag-region="false"><span id="offchild">o</span></div>
        </div>
        <div id="outside">not a region</div>\`);
      window.__calls = [];
      // Only what a press can send is counted: the page's own window-state checks (the title
      // bar's after a resize) run where they are due, and pending promise work runs between
      // the listeners of a dispatched event.
      const pressCommands = ['plugin:window|start_dragging', 'plugin:window|internal_toggle_maximize'];
      const invoke = window.__APPSHELL__.core.invoke;
      window.__APPSHELL__.core.invoke = (cmd, args) => {
        if (pressCommands.includes(cmd)) window.__calls.push(cmd);
        return invoke(cmd, args);
      };`);
    const press = (id, detail = 1) => app.execute(`
      window.__calls = [];
      document.getElementById(arguments[0]).dispatchEvent(new MouseEvent('mousedown', { button: 0, detail: arguments[1], bubbles: true, cancelable: true }));
      return window.__calls.slice();`, [id, detail]);
    assert.deepEqual(await press('bar'), ['plugin:window|start_dragging']);
    assert.deepEqual(await press('plain'), ['plugin:window|start_dragging']);
    assert.deepEqual(await press('plain', 2), ['plugin:window|internal_toggle_maximize']);
    for (const id of ['btn', 'link', 'field', 'edit', 'role', 'off', 'offchild', 'outside']) assert.deepEqual(await press(id), [], id);
    // The host moves the window only from a pointer pressed on it (WebDriver's clicks do not
    // pass through the native window).
    assert.deepEqual(await app.invoke('plugin:window|start_dragging', { label: 'main' }),
      { ok: false, error: 'no pointer is pressed on the window' });
  });

  test('close ends the named window', async () => {
    await app.invoke('create_mini_window', {});
    assert.equal((await handles(app)).count, 2);
    assert.deepEqual(await app.invoke('plugin:window|close', { label: 'miniWindow' }), { ok: true, value: null });
    await app.waitFor(async () => (await handles(app)).count === 1, 10000, 'mini window closed');
    assert.deepEqual(await app.invoke('open_main_from_mini', {}), { ok: true, value: null });
  });
});
