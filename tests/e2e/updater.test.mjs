// The update dialog in the real app: an announced update requested by the user, with the
// host's updater answering. The test build's update endpoint does not exist, so the
// dialog ends in its error stage with the host's own text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './lib/app.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const bodyText = (app) => app.execute('return document.body.innerText');

test('a requested update that the updater cannot fetch shows the host text, and Close ends the dialog', async () => {
  const app = await startApp();
  try {
    const details = {
      available: true, currentVersion: '0.1.10', version: '9.9.9', date: null, body: 'Notes', rawJson: {},
    };
    await app.execute(
      `localStorage.setItem('latestUpdateAvailableVersion', '9.9.9');
       localStorage.setItem('updateDetails', arguments[0]);`,
      [JSON.stringify(details)],
    );
    // As the title bar's Update button does; again until the page has hydrated and listens.
    await app.waitFor(async () => {
      if ((await bodyText(app)).includes('Update Error')) return true;
      await app.execute(
        `if (!document.querySelector('[role=alertdialog]')) window.dispatchEvent(new CustomEvent('update-requested'));`,
      );
      return false;
    }, 20000, 'the error stage');
    const text = await bodyText(app);
    assert.match(text, /Could not fetch the release manifest/);
    assert.equal(text.includes('Failed to update. Please try again later.'), false);

    const close = await app.wd('POST', '/element', { using: 'xpath', value: "//button[normalize-space()='Close']" });
    await app.wd('POST', `/element/${close[ELEMENT]}/click`, {});
    await app.waitFor(async () => !(await bodyText(app)).includes('Update Error'), 5000, 'the dialog to close');
    // A failed installation keeps the announcement for a later try.
    assert.equal(await app.execute(`return localStorage.getItem('latestUpdateAvailableVersion')`), '9.9.9');
  } finally {
    await app.quit();
  }
});
