#!/usr/bin/env node
// The default web browser of a test home: the desktop's URL-handler mechanism starts it with
// the URL the app opened. It records the URL, loads the page as a browser would (redirects,
// the consent pages' account choice, the small inline scripts of the redirect pages, Apple's
// auto-posted form) and hands the final tesmors:// link to the system with `gio open`, so the
// app's deep-link path runs for real. Only loopback pages are loaded.
//
// A marker file beside the log (FILE.hold) makes it keep the tesmors:// link instead (`held`),
// so a test can open it later, open it twice, or hand it to a page itself.
//
// Usage: test-browser.mjs --log FILE URL
import { spawnSync } from 'node:child_process';
import { appendFileSync, existsSync } from 'node:fs';
import vm from 'node:vm';

const args = process.argv.slice(2);
const logIndex = args.indexOf('--log');
const logFile = logIndex === -1 ? null : args.splice(logIndex, 2)[1];
const given = args[0];
const MAX_STEPS = 20;

const decode = (text) =>
  text.replace(/&(amp|lt|gt|quot|#39);/g, (_, e) => ({ amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'" })[e]);
const attr = (tag, name) => {
  const m = new RegExp(`\\s${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)')`, 'i').exec(tag);
  return m ? decode(m[1] ?? m[2]) : null;
};

function parseForms(html, base) {
  const forms = [];
  for (const m of html.matchAll(/<form\b([^>]*)>([\s\S]*?)<\/form>/gi)) {
    const fields = new URLSearchParams();
    for (const input of m[2].matchAll(/<input\b[^>]*>/gi)) {
      const name = attr(input[0], 'name');
      if (name !== null) fields.append(name, attr(input[0], 'value') ?? '');
    }
    forms.push({
      account: attr(m[1], 'data-account'),
      method: (attr(m[1], 'method') || 'get').toUpperCase(),
      action: new URL(attr(m[1], 'action') || base, base).href,
      fields,
    });
  }
  return forms;
}

// Runs a page's inline scripts against a small stand-in of the page's globals; resolves the
// navigation they asked for ({url} or {form}), or null.
function runScripts(html, pageUrl, forms) {
  let navigation = null;
  const current = new URL(pageUrl);
  const navigate = (target) => {
    navigation ??= { url: new URL(String(target), pageUrl).href };
  };
  const element = () => ({ textContent: '', innerHTML: '', style: {}, setAttribute() {}, addEventListener() {} });
  const location = {
    get href() { return current.href; },
    set href(value) { navigate(value); },
    get hash() { return current.hash; },
    get search() { return current.search; },
    get pathname() { return current.pathname; },
    get origin() { return current.origin; },
    replace: navigate,
    assign: navigate,
    toString: () => current.href,
  };
  const document = {
    location,
    forms: forms.map((form) => ({ submit: () => { navigation ??= { form }; } })),
    getElementById: element,
    querySelector: element,
    body: element(),
  };
  const sandbox = { location, document, URL, URLSearchParams, console, setTimeout: (fn) => fn(), navigator: { userAgent: 'tesmors-test-browser' } };
  sandbox.window = sandbox;
  const context = vm.createContext(sandbox);
  for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)) {
    if (attr(m[1], 'src')) continue;
    vm.runInContext(m[2], context, { timeout: 1000 });
    if (navigation) break;
  }
  return navigation;
}

function isLoopback(url) {
  return ['http:', 'https:'].includes(url.protocol) && ['127.0.0.1', 'localhost', '[::1]'].includes(url.hostname);
}

async function browse(start) {
  const visited = [];
  let request = { url: start, method: 'GET' };
  for (let step = 0; step < MAX_STEPS; step++) {
    const url = new URL(request.url);
    visited.push(url.href);
    if (url.protocol === 'tesmors:') {
      if (logFile && existsSync(`${logFile}.hold`)) return { visited, held: url.href };
      // The app that gio starts may outlive it: leave it no pipe to hold.
      const opened = spawnSync('gio', ['open', url.href], { stdio: 'ignore' });
      if (opened.status !== 0) throw new Error(`gio open failed with status ${opened.status}`);
      return { visited, handedOff: url.href };
    }
    if (!isLoopback(url)) throw new Error(`not a loopback page: ${url.origin}`);
    const fragment = url.hash;
    const response = await fetch(url.href, {
      method: request.method,
      body: request.body,
      headers: request.body ? { 'Content-Type': 'application/x-www-form-urlencoded' } : {},
      redirect: 'manual',
    });
    if (response.status >= 300 && response.status < 400 && response.headers.get('location')) {
      const next = new URL(response.headers.get('location'), url.href);
      // A redirect without a fragment keeps the one of the request.
      if (!next.hash && fragment) next.hash = fragment;
      request = { url: next.href, method: 'GET' };
      continue;
    }
    const html = await response.text();
    if (!response.ok) return { visited, status: response.status, text: html.replace(/<[^>]+>/g, ' ').replace(/\s+/g, ' ').trim() };
    const forms = parseForms(html, url.href);
    const navigation = runScripts(html, url.href, forms);
    // A consent page offers one account in a form: choose it, as a person would.
    const form = navigation?.form ?? (navigation ? null : forms.find((f) => f.account));
    if (navigation?.url) {
      request = { url: navigation.url, method: 'GET' };
    } else if (form) {
      request =
        form.method === 'POST'
          ? { url: form.action, method: 'POST', body: form.fields.toString() }
          : { url: `${form.action.split('?')[0]}?${form.fields}`, method: 'GET' };
    } else {
      return { visited, status: response.status };
    }
  }
  throw new Error(`more than ${MAX_STEPS} steps`);
}

let record = { url: given, at: new Date().toISOString() };
try {
  if (!given) throw new Error('no URL given');
  record = { ...record, ...(await browse(given)) };
} catch (error) {
  record.error = String(error?.message ?? error);
}
if (logFile) appendFileSync(logFile, `${JSON.stringify(record)}\n`);
process.exit(record.error ? 1 : 0);
