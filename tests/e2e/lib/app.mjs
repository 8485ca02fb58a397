// Drives the real executable through WebKitWebDriver (plain HTTP, no client library).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const EXE = process.env.TESMORS_EXE;
export const SOURCE_DIR = process.env.TESMORS_SOURCE_DIR;

async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Pids of processes whose environment carries this tag (the app started by the driver).
function taggedPids(tag) {
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (readFileSync(`/proc/${d}/environ`, 'latin1').includes(`TESMORS_E2E_TAG=${tag}\0`)) out.push(Number(d));
    } catch {}
  }
  return out;
}

async function wd(base, method, route, body) {
  const res = await fetch(base + route, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const json = await res.json().catch(() => ({}));
  if (!res.ok) {
    const v = json.value || {};
    throw new Error(`WebDriver ${method} ${route}: ${res.status} ${v.error || ''} ${v.message || ''}`);
  }
  return json.value;
}

// A session bus of its own, so each app is the one instance of its id. Resolves
// {address, stop}.
const busDaemons = new Set();
process.on('exit', () => { for (const d of busDaemons) try { d.kill('SIGTERM'); } catch {} });
export async function privateBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  busDaemons.add(daemon);
  const stop = () => { busDaemons.delete(daemon); try { daemon.kill('SIGTERM'); } catch {} };
  const address = await new Promise((resolve, reject) => {
    let text = '';
    daemon.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.split('\n')[0].trim());
    });
    daemon.once('exit', () => reject(new Error('dbus-daemon ended')));
  });
  return { address, stop };
}

// Starts the app with its own home folders and its own session bus. Options: env (extra
// variables), args (extra command-line arguments), home (reuse a folder), bus (a session bus from
// privateBus, kept when the app quits), softOpenFiles (the
// soft open-file limit the app starts with), exe (another copy of the executable).
export async function startApp(options = {}) {
  const exe = options.exe || EXE;
  const home = options.home || mkdtempSync(path.join(os.tmpdir(), 'tesmors-e2e-'));
  const ownHome = !options.home;
  const tag = `${process.pid}-${Date.now()}-${Math.random().toString(36).slice(2)}`;
  for (const d of ['.local/share', '.config', '.cache']) mkdirSync(path.join(home, d), { recursive: true });
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    TESMORS_E2E_TAG: tag,
    ...(options.env || {}),
  };
  // `bus`: a bus of the test's own ({address, stop}), for a service it runs there before the app.
  const bus = options.bus || (await privateBus());
  env.DBUS_SESSION_BUS_ADDRESS = bus.address;
  const port = await freePort();
  const driverArgs = [`--port=${port}`, '--host=127.0.0.1'];
  const driver = options.softOpenFiles
    ? spawn('prlimit', [`--nofile=${options.softOpenFiles}:`, 'WebKitWebDriver', ...driverArgs], { env, stdio: ['ignore', 'pipe', 'pipe'] })
    : spawn('WebKitWebDriver', driverArgs, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  driver.stdout.on('data', (d) => { output += d; });
  driver.stderr.on('data', (d) => { output += d; });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try { await wd(base, 'GET', '/status'); break; } catch { await sleep(100); }
  }
  const created = await wd(base, 'POST', '/session', {
    capabilities: {
      alwaysMatch: {
        browserName: 'tesmors',
        'webkitgtk:browserOptions': { binary: exe, args: ['--automation', ...(options.args || [])] },
      },
    },
  });
  const sid = created.sessionId;
  const s = `/session/${sid}`;

  const app = {
    home,
    env,
    busAddress: bus.address,
    output: () => output,
    // The host process (the web view's helper processes carry the tag too).
    hostPid: () => taggedPids(tag).find((pid) => { try { return readlinkSync(`/proc/${pid}/exe`).replace(/ \(deleted\)$/, '') === exe; } catch { return false; } }),
    base,
    sid,
    wd: (method, route, body) => wd(base, method, s + route, body),
    async execute(script, args = []) {
      return wd(base, 'POST', `${s}/execute/sync`, { script, args });
    },
    async executeAsync(script, args = []) {
      return wd(base, 'POST', `${s}/execute/async`, { script, args });
    },
    // Calls a host command from the page; resolves {ok, value} or {ok:false, error}.
    async invoke(cmd, args) {
      return app.executeAsync(
        `const done = arguments[arguments.length - 1];
         window.__APPSHELL__.core.invoke(arguments[0], arguments[1])
           .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
        [cmd, args === undefined ? {} : args],
      );
    },
    // Same, but returns the result text exactly as the bridge delivered it.
    async invokeRaw(cmd, args) {
      return app.executeAsync(
        `const done = arguments[arguments.length - 1];
         fetch('ipc://localhost/' + encodeURIComponent(arguments[0]), {method: 'POST', headers: {'Content-Type': 'text/plain'}, body: JSON.stringify(arguments[1])})
           .then(async (r) => done({ status: r.status, text: await r.text() }), (e) => done({ error: String(e) }));`,
        [cmd, args === undefined ? {} : args],
      );
    },
    async waitFor(fn, timeoutMs = 10000, what = 'condition') {
      const end = Date.now() + timeoutMs;
      for (;;) {
        const v = await fn();
        if (v) return v;
        if (Date.now() > end) throw new Error('timed out waiting for ' + what);
        await sleep(100);
      }
    },
    async pageReady() {
      await app.waitFor(async () => (await app.execute('return document.readyState === "complete" && !!window.__APPSHELL__')), 15000, 'page');
    },
    async setTimeouts(ms) {
      await wd(base, 'POST', `${s}/timeouts`, { script: ms });
    },
    async quit() {
      try { await wd(base, 'DELETE', s); } catch {}
      driver.kill('SIGTERM');
      await new Promise((r) => { driver.once('exit', r); setTimeout(r, 3000); });
      // The app must not outlive its test, whatever the driver did.
      for (const pid of taggedPids(tag)) { try { process.kill(pid, 'SIGKILL'); } catch {} }
      driver.stdout.destroy();
      driver.stderr.destroy();
      if (!options.bus) bus.stop();
      // Kept for a reader of a failed run (scripts/soak.sh names the folder).
      if (process.env.TESMORS_E2E_OUTPUT_DIR) {
        try { writeFileSync(path.join(process.env.TESMORS_E2E_OUTPUT_DIR, `app-${tag}.log`), output); } catch {}
      }
      if (ownHome) try { rmSync(home, { recursive: true, force: true, maxRetries: 3 }); } catch {}
    },
  };
  await app.setTimeouts(60000);
  // Open the app's start page (or the given route) over whatever the window shows first.
  // `ownPage`: the page the app loads by itself is kept, for a test of what that page does at its
  // start (a link that started the app): loading the start page again would end the page that
  // took the link before it had handled it.
  if (options.ownPage) await app.waitFor(async () => (await app.execute('return location.protocol').catch(() => '')) === 'appshell:', 15000, "the app's own page");
  else await app.wd('POST', '/url', { url: 'appshell://localhost' + (options.route || '/') });
  if (!options.noWait) {
    await app.pageReady();
    // The start page moves on by itself (to the home page, or the login page for a signed-out
    // user): wait until one page has stayed, so a test's page state is not lost to a load.
    let last = '';
    let since = Date.now();
    const deadline = Date.now() + 30000;
    while (Date.now() < deadline) {
      let now = '';
      try {
        now = await app.execute('return document.readyState + " " + performance.timeOrigin + " " + location.href');
      } catch {
        // a page load under way
      }
      if (now !== last) {
        last = now;
        since = Date.now();
      } else if (now.startsWith('complete') && Date.now() - since >= 1500) break;
      await new Promise((r) => setTimeout(r, 250));
    }
    await app.pageReady();
  }
  return app;
}
