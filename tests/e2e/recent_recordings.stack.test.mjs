// Recent recordings in the real app on the local stack: a merged WAV in the data folder is
// listed, plays from disk through the media server (its position advances), pauses and seeks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { startApp, EXE } from './lib/app.mjs';
import { click, clockSeconds, pressKeyOn, signInWithGoogle } from './lib/ui.mjs';
import { writeWav } from './lib/wav.mjs';
import { start } from '../../scripts/stack/stack.mjs';

let stack;
let app;
before(async () => {
  stack = await start();
  app = await startApp();
  stack.browser.register(app.env, { appExe: EXE });
});
after(async () => {
  await app?.quit();
  await stack?.stop();
});

const text = (css) => app.execute('return document.querySelector(arguments[0])?.textContent ?? null', [css]);
const ROW = 'li[data-recording-id]';

test('a merged WAV in the data folder is listed, plays, pauses and seeks', async () => {
  const dataDir = path.join(app.home, '.local/share/orbena.korvel.tesmors.mac');
  mkdirSync(dataDir, { recursive: true });
  const name = 'merged-recording-2025-01-31T14-05-09-123Z.wav';
  writeWav(path.join(dataDir, name), 8);
  // Tracks of a meeting are never listed.
  writeWav(path.join(dataDir, 'mic-recording-2025-01-31T14-05-09-123Z.wav'), 1);

  await signInWithGoogle(app, stack);
  await app.wd('POST', '/url', { url: 'appshell://localhost/tabs/recent-recordings' });
  await app.pageReady();
  await app.waitFor(async () => (await app.execute(`return document.querySelectorAll(arguments[0]).length`, [ROW])) > 0,
    20000, 'the recordings list');
  assert.deepEqual(await app.execute(`return [...document.querySelectorAll(arguments[0])].map((r) => r.dataset.recordingId)`, [ROW]), [name]);
  const row = await text(ROW);
  assert.ok(row.includes('Jan 31, 2025') && row.includes('2:05 PM') && row.includes('00:08'), row);

  // Open the player; it is usable once the media server's file has loaded.
  await click(app, `${ROW} button[aria-label="Play recording"]`);
  await app.waitFor(() => app.execute(`return !!document.querySelector('${ROW} button[aria-label="Play"]:not([disabled])')`),
    20000, 'the loaded player');
  const src = await app.execute(`return window.__APPSHELL__.core.convertFileSrc(arguments[0])`, [path.join(dataDir, name)]);
  assert.match(src, /^http:\/\/127\.0\.0\.1:\d+\//);

  await click(app, `${ROW} button[aria-label="Play"]`);
  const position = () => text(`${ROW} [role="slider"] + span`);
  await app.waitFor(async () => clockSeconds(await position()) > 0, 30000, 'the position to advance');
  const progressed = Number(await app.execute(`return document.querySelector('${ROW} [role="slider"]').getAttribute('aria-valuenow')`));
  assert.ok(progressed > 0, String(progressed));

  // Pausing closes the player.
  await click(app, `${ROW} button[aria-label="Pause"]`);
  await app.waitFor(async () => (await app.execute(`return !document.querySelector('${ROW} [role="slider"]')`)), 5000, 'the player to close');

  // Opened again, the loaded player is ready at once; Space on the track seeks to the middle.
  await click(app, `${ROW} button[aria-label="Play recording"]`);
  await app.waitFor(() => app.execute(`return !!document.querySelector('${ROW} button[aria-label="Play"]:not([disabled])')`),
    5000, 'the cached player');
  await pressKeyOn(app, `${ROW} [role="slider"]`);
  await app.waitFor(async () => (await position()) === '0:04', 5000, 'the seek to the middle');
  assert.equal(await app.execute(`return document.querySelector('${ROW} [role="slider"]').getAttribute('aria-valuenow')`), '50');
});

// Runs on the player the test above left at the middle. After a seek while paused the web engine
// can hold the element short of "enough data", which once left Play waiting for good.
test('playing on after a seek advances past the middle', async () => {
  await click(app, `${ROW} button[aria-label="Play"]`);
  await app.waitFor(async () => clockSeconds(await text(`${ROW} [role="slider"] + span`)) > 4, 15000,
    'the position to advance after the seek');
});
