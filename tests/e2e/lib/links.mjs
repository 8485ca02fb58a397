// tesmors:// links opened the way any web page or local program can open them, and the
// diagnostic lines the app writes about them.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';

/**
 * Opens a link through the desktop's URL handlers (the app must be the tesmors:// handler of
 * its home: stack.browser.register(app.env, { appExe })). Resolves once `gio open` is done; the
 * app gets the link a moment later.
 */
export function openLink(app, url) {
  return new Promise((resolve, reject) => {
    const opener = spawn('gio', ['open', url], { env: app.env, stdio: 'ignore' });
    opener.once('error', reject);
    opener.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`gio open ended with status ${code}`))));
  });
}

/** The app's output lines that match `pattern`. */
export const outputLines = (app, pattern) => app.output().split('\n').filter((line) => pattern.test(line));

/**
 * Runs `act`, then waits for the first new output line that matches `pattern`; resolves it.
 */
export async function nextOutputLine(app, pattern, act, what, timeoutMs = 60000) {
  const before = outputLines(app, pattern).length;
  await act();
  return app.waitFor(async () => outputLines(app, pattern)[before], timeoutMs, what);
}

/** Every log file below a folder (the app's home), read. */
export function logFileText(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    const info = statSync(full, { throwIfNoEntry: false });
    if (info?.isDirectory()) out.push(logFileText(full));
    else if (name.endsWith('.log')) out.push(readFileSync(full, 'utf8'));
  }
  return out.join('\n');
}

/** The fragment's or query's parameters of a tesmors:// link. */
export function linkParams(link) {
  const url = new URL(link.replace(/^tesmors:/, 'http:'));
  return new URLSearchParams(url.hash ? url.hash.slice(1) : url.search.slice(1));
}
