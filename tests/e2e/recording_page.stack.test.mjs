// The product's main road on the real sound server and the local stack: signed in, a meeting
// is recorded from the recording page while known tones play into the speakers and the
// microphone; the title and notes are typed, the window collapses to the mini window and comes
// back, and Finish leaves two complete WAV files, the tesmor document marked for processing with
// its length, the stored record, and the processing page. Then the paths around it: Collapse
// once Finish is pressed, a new recording asked for while an earlier meeting waits for
// processing, and Finish pressed while a reload hands the meeting to processing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { start } from '../../scripts/stack/stack.mjs';
import { startApp, EXE } from './lib/app.mjs';
import { dataDir, freshCase, loadedAddress, m4aSeconds, onPath, openRecordingPage, playMeetingTones, PROCESSING_PATH, storedAudio, storedMeeting, waitForDetailPage, wavs } from './lib/meeting.mjs';
import { soundServerPid } from './lib/sound.mjs';
import {
  KEYS, bodyText, button, click, clickInPage, clockSeconds, handles, inWindow, pathname, signInWithGoogle, sleep, type, visibility,
} from './lib/ui.mjs';
import { readWav, toneShare, writeTone } from './lib/wav.mjs';

const haveServer = !!process.env.PULSE_SERVER;
const skip = !haveServer && 'PULSE_SERVER is not set';

let stack;
let app;
let uid;
const players = [];

const storedRecord = () => storedMeeting(app);

/** Waits until the meeting before is processed: its record gone, its detail page shown. */
async function untilProcessed(what) {
  let last = [];
  try {
    await app.waitFor(async () => {
      try {
        last = [await loadedAddress(app), await bodyText(app)];
        return (await storedRecord()) === null && last[0].includes('/tesmor/detail?id=');
      } catch {
        return false; // a page load under way
      }
    }, 180000, what);
  } catch (error) {
    throw new Error(`${error.message}; the window showed ${last[0]}: ${JSON.stringify(last[1]?.slice(0, 300))}`);
  }
}


before(async () => {
  if (!haveServer) return;
  stack = await start();
  app = await startApp();
  stack.browser.register(app.env, { appExe: EXE });
  // One pair of tones for the whole file, so every case records sound: a second tone of the same
  // pitch on a sink could meet the first out of phase and cancel it.
  players.push(...(await playMeetingTones(app.home)));
});
after(async () => {
  for (const p of players) p.kill('SIGTERM');
  await app?.quit();
  await stack?.stop();
});


test('a meeting recorded from the recording page, through the mini window, to processing', { skip }, async () => {
  uid = await signInWithGoogle(app, stack);
  const dir = dataDir(app.home);

  await app.wd('POST', '/url', { url: 'appshell://localhost/create-new-tesmor/recording' });
  await app.pageReady();
  const dateTitle = `${new Date().toLocaleDateString('en-US', { month: 'long', day: 'numeric' })} Meeting`;
  const titleInput = `//input[@placeholder="Untitled Meeting"]`;
  await app.waitFor(async () => (await app.execute(`return document.querySelector('input[placeholder="Untitled Meeting"]')?.value`)) === dateTitle, 20000, 'the date title');

  // Both recordings run: their files exist and the document says "recording".
  await app.waitFor(() => wavs(app.home, 'mic-recording-').length === 1 && wavs(app.home, 'sys-recording-').length === 1, 20000, 'both WAV files');
  const [tesmorId] = await app.waitFor(async () => {
    const ids = await stack.firestore.listDocumentIds(`users/${uid}/tesmors`);
    return ids.length ? ids : null;
  }, 20000, 'the tesmor document');
  const created = await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`);
  assert.deepEqual({ ...created, dateCreated: undefined }, {
    id: tesmorId, name: '', emoji: '\u{1F399}\u{FE0F}', dateCreated: undefined, durationInSeconds: 0,
    tesmorType: 'audioRecording', status: 'recording',
  });
  const startedAt = Date.now();

  // Title and notes typed as a user does.
  // End, then one Backspace per character: each change renames the host's timer.
  await type(app, titleInput, `${KEYS.END}${KEYS.BACKSPACE.repeat(dateTitle.length)}Quarterly planning`);
  let hostTitle;
  await app.waitFor(async () => (hostTitle = (await app.invoke('get_timer_state')).value?.title) === 'Quarterly planning', 10000,
    `the host title (it is ${JSON.stringify(hostTitle)})`);
  await click(app, `//div[contains(@class, "ProseMirror")]`);
  await type(app, `//div[contains(@class, "ProseMirror")]`, 'Ship on Friday');
  await app.waitFor(async () => (await bodyText(app)).includes('Ship on Friday'), 10000, 'the notes');

  // Collapse: the main window hides, the mini window shows the meeting, signed in.
  await clickInPage(app, `//button[@aria-label="Collapse"]`);
  await app.waitFor(async () => (await visibility(app)) === 'hidden', 10000, 'main hidden');
  const { main, mini } = await app.waitFor(async () => { const h = await handles(app); return h.count === 2 ? h : null; }, 10000, 'the mini window');
  await app.wd('POST', '/window', { handle: mini });
  await app.pageReady();
  const times = new Set();
  let miniText = '';
  // A failure says what the mini window showed and where the hidden main window was.
  const explained = async (error) => {
    const mainAt = await inWindow(app, main, () => app.execute('return location.pathname + location.search')).catch((e) => `unknown (${e.message})`);
    return new Error(`${error.message}: it showed ${JSON.stringify(miniText)}, times ${[...times]}; the main window was at ${mainAt}`);
  };
  try {
    await app.waitFor(async () => (miniText = await bodyText(app)).includes('Quarterly planning'), 3000, 'the title in the mini window');
    await app.waitFor(async () => {
      miniText = await bodyText(app);
      const m = /(\d\d+:\d\d)\s*elapsed/.exec(miniText);
      if (m) times.add(m[1]);
      return times.size >= 2;
    }, 8000, 'a running time in the mini window');
  } catch (error) {
    throw await explained(error);
  }
  assert.equal(await pathname(app), '/mini-window');
  await sleep(1500);
  assert.equal(await pathname(app), '/mini-window', 'the mini window was sent away');

  // Open: the main window comes back, the mini window hides.
  await clickInPage(app, `//button[contains(., "Open in Tesmors")]`);
  await app.waitFor(async () => (await visibility(app)) === 'hidden', 10000, 'mini hidden');
  await app.wd('POST', '/window', { handle: main });
  await app.waitFor(async () => (await visibility(app)) === 'visible', 10000, 'main shown');

  // A few seconds of meeting, then Finish.
  await sleep(Math.max(0, 6000 - (Date.now() - startedAt)));
  const shown = await app.execute(`return document.querySelector('[data-testid="recording-time"]').textContent`);
  const [micFile, sysFile] = [wavs(app.home, 'mic-recording-'), wavs(app.home, 'sys-recording-')].map((names) => path.join(dir, names[0]));
  await click(app, button('Finish'));
  const finishedAt = Date.now();
  // Read once closed (their sizes filled in), before the processing page merges them, which
  // removes them and does not wait for the store.
  const closed = (file) => {
    try {
      const w = readWav(file);
      return w.dataSize > 0 && w.dataSize === w.length - 44 ? w : null;
    } catch {
      return null;
    }
  };
  const [m, s] = await app.waitFor(() => { const both = [closed(micFile), closed(sysFile)]; return both.every(Boolean) && both; }, 20000, 'both tracks closed');
  await app.waitFor(async () => { try { return (await pathname(app)) === '/create-new-tesmor/processing-audio'; } catch { return false; } }, 20000, 'the processing page');
  const stored = await storedRecord();

  assert.deepEqual(Object.keys(stored).slice(0, 7), ['title', 'notes', 'micFilePath', 'sysFilePath', 'recordingDate', 'recordingDuration', 'tesmorId']);
  assert.equal(stored.owner, uid);
  assert.equal(stored.title, 'Quarterly planning');
  assert.equal(stored.notes, 'Ship on Friday');
  assert.equal(stored.micFilePath, micFile);
  assert.equal(stored.sysFilePath, sysFile);
  assert.match(stored.micFilePath, /mic-recording-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.wav$/);
  assert.equal(stored.recordingDate, new Date().toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' }));
  assert.match(stored.recordingDuration, /^\d\d:\d\d$/);
  assert.ok(Math.abs(Number(stored.recordingDuration.slice(3)) - Number(shown.slice(3))) <= 1, `${stored.recordingDuration} vs ${shown}`);
  assert.equal(stored.tesmorId, tesmorId);

  // The mark is kept on this machine at Finish and reaches the store after it.
  let marked;
  await app.waitFor(async () => {
    marked = await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`);
    return marked.status === 'processing' || marked.status === 'completed';
  }, 30000, 'the document marked for processing').catch((error) => {
    throw new Error(`${error.message}: status ${marked?.status}`);
  });
  const upper = Math.ceil((finishedAt - startedAt) / 1000) + 20;
  assert.ok(Number.isInteger(marked.durationInSeconds) && marked.durationInSeconds >= 5 && marked.durationInSeconds <= upper,
    `duration ${marked.durationInSeconds}`);

  // Two complete WAV files, each with its own tone and not the other.
  for (const w of [m, s]) {
    assert.equal(w.tag, 1);
    assert.equal(w.dataSize, w.length - 44, 'sizes are filled in: the file is complete');
    assert.equal(w.riffSize, w.length - 8);
    assert.ok(w.samples.length > w.rate * 3, `only ${w.samples.length} frames`);
  }
  // What a track held, for a failure: its length, its loud part and the tone's share.
  const held = (w, freq) => {
    const loud = w.samples.filter((v) => Math.abs(v) > 0.01).length;
    return `${w.samples.length} samples, ${loud} loud, share ${toneShare(w.samples, w.rate, freq).toFixed(3)}`;
  };
  assert.ok(toneShare(m.samples, m.rate, 440) > 0.8, `microphone tone: ${held(m, 440)}`);
  assert.ok(toneShare(s.samples, s.rate, 1000) > 0.8, `system tone: ${held(s, 1000)}`);
  assert.ok(toneShare(m.samples, m.rate, 1000) < 0.05, 'no system sound in the microphone track');
  assert.ok(toneShare(s.samples, s.rate, 440) < 0.05, 'no microphone in the system track');

  // The host timer stopped; the recording flag is cleared.
  // (The processing page may move on by a full load, which ends a call under way.)
  const timer = await app.waitFor(async () => (await app.invoke('get_timer_state').catch(() => null))?.value, 20000, 'the timer state');
  assert.equal(timer.is_recording, false);
  await untilProcessed('the meeting to be processed');
});

test('Collapse clicked once Finish is pressed opens no mini window: the meeting is processed in the main window', { skip }, async () => {
  uid = await freshCase(app, stack);
  const before = new Set([...wavs(app.home, 'mic-recording-'), ...wavs(app.home, 'sys-recording-')]);
  await openRecordingPage(app);
  await app.waitFor(async () => (await storedRecord())?.inProgress === true, 30000, 'both recordings');
  // A meeting, not one stopped before its tracks hold any sound: both files grow past their header.
  const grown = (prefix) => wavs(app.home, prefix).some((n) => !before.has(n) && statSync(path.join(dataDir(app.home), n)).size > 44);
  await app.waitFor(() => grown('mic-recording-') && grown('sys-recording-'), 30000, 'sound in both tracks');
  const main = await app.wd('GET', '/window');

  // A Collapse right after Finish, while the meeting is stopping.
  await app.execute(`
    const byText = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
    byText('Finish').click();
    document.querySelector('button[aria-label="Collapse"]').click();`);
  await app.waitFor(() => onPath(app, PROCESSING_PATH), 30000, 'the processing page');
  await sleep(1500);
  assert.equal(await visibility(app), 'visible', 'the main window was hidden');
  // The mini window of an earlier meeting stays, hidden, for the program's life.
  const { mini } = await handles(app);
  if (mini) assert.equal(await inWindow(app, mini, () => visibility(app)), 'hidden', 'the mini window was shown');
  await app.wd('POST', '/window', { handle: main });
  await untilProcessed('the meeting to be processed in the main window');
});

test('a recording asked for while an earlier meeting waits for processing processes that meeting first', { skip }, async () => {
  uid = await freshCase(app, stack);

  // A meeting left unfinished (the page went away without Finish): its tracks, its document and
  // its record, found only after this page load's own check for one.
  const tones = mkdtempSync(path.join(process.env.TESMORS_TEST_TMP || os.tmpdir(), 'earlier-'));
  const micFilePath = path.join(dataDir(app.home), 'mic-recording-2026-01-05T09-00-00-000Z.wav');
  const sysFilePath = path.join(dataDir(app.home), 'sys-recording-2026-01-05T09-00-00-000Z.wav');
  copyFileSync(writeTone(tones, 440, 1, 5), micFilePath);
  copyFileSync(writeTone(tones, 1000, 1, 5), sysFilePath);
  const tesmorId = 'earlierMeeting1';
  await stack.firestore.setDocument(`users/${uid}/tesmors/${tesmorId}`, {
    id: tesmorId, name: '', emoji: '\u{1F399}\u{FE0F}', dateCreated: new Date(), durationInSeconds: 0,
    tesmorType: 'audioRecording', status: 'recording',
  });
  const earlier = {
    title: 'Earlier meeting', notes: '', micFilePath, sysFilePath, recordingDate: 'January 5, 2026',
    recordingDuration: '00:05', tesmorId, inProgress: true, owner: uid,
  };
  await app.execute('localStorage.setItem("recordingData", arguments[0])', [JSON.stringify(earlier)]);
  const micBefore = new Set(wavs(app.home, 'mic-recording-'));

  await click(app, button('+ New Tesmor'));
  await click(app, '//*[@role="menuitem"][normalize-space(.)="Recording"]');
  let last = [];
  try {
    await app.waitFor(async () => {
      try {
        last = [await loadedAddress(app), await bodyText(app)];
      } catch {
        return false; // a page load under way
      }
      return last[0] === `appshell://localhost/tesmor/detail?id=${tesmorId}`;
    }, 180000, `the detail page of ${tesmorId}`);
  } catch (error) {
    const record = await storedRecord().catch(() => null);
    throw new Error(`${error.message}; the window showed ${last[0]}: ${JSON.stringify(last[1]?.slice(0, 300))}; stored ${JSON.stringify(record)}`);
  }
  const tesmor = await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`);
  assert.equal(tesmor.name, 'Earlier meeting');
  assert.equal(tesmor.status, 'completed');
  // No second meeting was started over its record.
  assert.deepEqual(wavs(app.home, 'mic-recording-').filter((n) => !micBefore.has(n)), []);
});

test('Finish pressed while a reload mid-meeting hands the meeting to processing: the meeting is processed with its tracks', { skip }, async () => {
  uid = await freshCase(app, stack);
  await openRecordingPage(app);
  const live = await app.waitFor(async () => {
    const record = await storedRecord();
    return record?.inProgress === true && record.micFilePath && record.sysFilePath && record.tesmorId ? record : null;
  }, 30000, 'both recordings');
  // The record's time is what the meeting is processed with: two seconds of it, however late
  // a busy machine ticks.
  await app.waitFor(async () => clockSeconds((await storedRecord())?.recordingDuration) >= 2, 30000, 'two seconds recorded');

  // The sound server held still: the hand-over's stops wait on it, so the page stays up a while
  // with the earlier meeting's time running, as on a busy machine.
  const pid = soundServerPid();
  assert.ok(pid, 'the test sound server is found');
  process.kill(pid, 'SIGSTOP');
  let clicked;
  try {
    await app.wd('POST', '/refresh', {});
    clicked = await app.executeAsync(`
      const done = arguments[arguments.length - 1];
      const t0 = Date.now();
      (function tick() {
        const byText = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
        const finish = byText('Finish');
        if (finish && Object.keys(finish).some((k) => k.startsWith('__reactProps'))) {
          const disabled = finish.disabled;
          finish.click();
          document.querySelector('button[aria-label="Collapse"]')?.click();
          done({ disabled, ms: Date.now() - t0 });
        } else if (Date.now() - t0 > 20000 || !location.pathname.includes('/recording')) done(null);
        else setTimeout(tick, 5);
      })();`);
  } finally {
    process.kill(pid, 'SIGCONT');
  }
  assert.ok(clicked, 'Finish was shown during the hand-over');
  // The record left is the meeting's own, with its tracks, until processing removes it.
  for (let i = 0; i < 10; i++) {
    const record = await storedRecord().catch(() => undefined);
    if (record) {
      assert.equal(record.tesmorId, live.tesmorId, `stored ${JSON.stringify(record)}`);
      assert.equal(record.micFilePath, live.micFilePath);
      assert.equal(record.sysFilePath, live.sysFilePath);
    }
    await sleep(300);
  }
  const { mini } = await handles(app);
  if (mini) assert.equal(await inWindow(app, mini, () => visibility(app)), 'hidden', 'the mini window was shown');

  await waitForDetailPage(app, live.tesmorId);
  const tesmor = await stack.firestore.getDocument(`users/${uid}/tesmors/${live.tesmorId}`);
  assert.equal(tesmor.status, 'completed');
  assert.ok(tesmor.durationInSeconds >= 2, `duration ${tesmor.durationInSeconds}`);
  assert.equal(await storedRecord(), null);
  // Its tracks went into the merged recording.
  assert.deepEqual(wavs(app.home, path.basename(live.micFilePath)), []);
  assert.deepEqual(wavs(app.home, path.basename(live.sysFilePath)), []);
});

test('Finish while the recorders are slow to stop and the background runner looks meanwhile: the merged meeting holds the whole recording', { skip }, async () => {
  uid = await freshCase(app, stack);
  const tmp = mkdtempSync(path.join(process.env.TESMORS_TEST_TMP || os.tmpdir(), 'slow-stop-'));
  await openRecordingPage(app);
  const live = await app.waitFor(async () => {
    const record = await storedRecord();
    return record?.inProgress === true && record.micFilePath && record.sysFilePath && record.tesmorId ? record : null;
  }, 30000, 'both recordings');
  await app.waitFor(async () => clockSeconds((await storedRecord())?.recordingDuration) >= 3, 30000, 'three seconds recorded');

  // The host takes a while to close the tracks (a device slow to let go): each stop reaches it
  // 8 s late, and the tracks grow meanwhile. The background runner looks every 3 s on this page.
  await app.execute(`
    const core = window.__APPSHELL__.core;
    const invoke = core.invoke;
    core.invoke = (cmd, args) => cmd === 'stop_recording' || cmd === 'stop_system_recording'
      ? new Promise((resolve) => setTimeout(resolve, 8000)).then(() => invoke(cmd, args))
      : invoke(cmd, args);`);
  await click(app, button('Finish'));

  await waitForDetailPage(app, live.tesmorId);
  // The server's completion may reach the store after the detail page shows.
  let tesmor;
  await app.waitFor(async () => (tesmor = await stack.firestore.getDocument(`users/${uid}/tesmors/${live.tesmorId}`))?.status === 'completed',
    30000, 'the meeting completed in the store').catch(async (error) => {
    const kept = await app.execute("return localStorage.getItem('pendingStoreWrites')").catch(() => null);
    throw new Error(`${error.message}; the store holds ${JSON.stringify(tesmor)}; the server started ${JSON.stringify(stack.server.startedTasks(live.tesmorId))}; kept writes ${kept}`);
  });
  // From the starts' answers to the stops' answers, in whole seconds: the 8 s included.
  assert.ok(tesmor.durationInSeconds >= 9, `duration ${tesmor.durationInSeconds}`);
  const seconds = m4aSeconds(tmp, await storedAudio(stack, uid, live.tesmorId));
  assert.ok(seconds >= tesmor.durationInSeconds - 1.5, `the stored audio holds ${seconds} s of a ${tesmor.durationInSeconds} s meeting`);
});
