// What the end-to-end files that record a meeting share: where the app keeps its recordings,
// the recording page opened as a user opens it, the tones played into the test sound server,
// and the audio a meeting left in the file store.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { play } from './sound.mjs';
import { startAppOnStack } from './stack_app.mjs';
import { GUARD_TEXTS, LOGIN_PAGE, addressAndText, bodyText, pathname, signInWithGoogle, signedInUid, visibility, waitForSignedInPage } from './ui.mjs';
import { writeTone } from './wav.mjs';

export const RECORDING_URL = 'appshell://localhost/create-new-tesmor/recording';
export const PROCESSING_PATH = '/create-new-tesmor/processing-audio';

/** A new folder for the test's own files (a home the app is started on again, tones, probes). */
export const tempDir = (prefix) => mkdtempSync(path.join(process.env.TESMORS_TEST_TMP || os.tmpdir(), prefix));

/** The app's data directory in a home: where its recordings go. */
export const dataDir = (home) => path.join(home, '.local/share', 'orbena.korvel.tesmors.mac');

/** The WAV files there whose names begin with `prefix`. */
export const wavs = (home, prefix) => {
  const dir = dataDir(home);
  return existsSync(dir) ? readdirSync(dir).filter((n) => n.startsWith(prefix) && n.endsWith('.wav')) : [];
};

/** Whether the window shows `wanted`; false while a page load is under way. */
export async function onPath(app, wanted) {
  try {
    return (await pathname(app)) === wanted;
  } catch {
    return false;
  }
}

/** The address the window last loaded in full. */
export const loadedAddress = (app) => app.execute(`
  const entry = performance.getEntriesByType('navigation')[0];
  return entry ? entry.name : location.href;`);

/** Opens the recording page and answers once its Finish button takes clicks. */
export async function openRecordingPage(app) {
  await app.wd('POST', '/url', { url: RECORDING_URL });
  await app.waitFor(() => app.execute(`
    const finish = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Finish');
    return !!finish && Object.keys(finish).some((k) => k.startsWith('__reactProps'));`).catch(() => false),
  60000, 'the Finish button');
}

/** Known tones into the speakers (1000 Hz) and the microphone (440 Hz), looping; answers the players. */
export async function playMeetingTones(dir, seconds = 600) {
  const tones = mkdtempSync(path.join(dir, 'tones-'));
  return [await play('speakers', writeTone(tones, 1000, 2, seconds)), await play('micfeed', writeTone(tones, 440, 1, seconds))];
}

/**
 * The home a file's cases share: the stack and the app started on a home of its own, signed in
 * with Google (unless `signIn` is false), known tones playing. Answers {stack, app, home, uid,
 * players}; a start that fails leaves nothing running.
 */
export async function openMeetingHome(prefix, { signIn = true } = {}) {
  const rig = { home: tempDir(prefix), players: [] };
  try {
    ({ stack: rig.stack, app: rig.app } = await startAppOnStack({ home: rig.home }));
    if (signIn) rig.uid = await signInWithGoogle(rig.app, rig.stack);
    rig.players.push(...(await playMeetingTones(rig.home)));
    return rig;
  } catch (error) {
    await closeMeetingHome(rig);
    throw error;
  }
}

/** Ends what openMeetingHome started; `app` is the one running now (a file may have started it again). */
export async function closeMeetingHome({ stack, app, home, players = [] } = {}) {
  for (const p of players) p.kill('SIGTERM');
  stack?.restoreNetwork();
  await app?.quit();
  await stack?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
}

/**
 * Opens the recording page and waits until both tracks are being written and the page keeps the
 * meeting's record current with its running time (it keeps it from before the starts). `tesmorIds`
 * lists the user's tesmors in the store. Answers {mic, sys, tesmorId}.
 */
export async function recordingStarted(app, home, tesmorIds) {
  const before = new Set(await tesmorIds());
  const micBefore = new Set(wavs(home, 'mic-recording-'));
  const sysBefore = new Set(wavs(home, 'sys-recording-'));
  await app.wd('POST', '/url', { url: RECORDING_URL });
  await app.pageReady();
  const [mic, sys] = await app.waitFor(() => {
    const m = wavs(home, 'mic-recording-').filter((n) => !micBefore.has(n));
    const s = wavs(home, 'sys-recording-').filter((n) => !sysBefore.has(n));
    return m.length === 1 && s.length === 1 ? [path.join(dataDir(home), m[0]), path.join(dataDir(home), s[0])] : null;
  }, 60000, 'both WAV files');
  const [tesmorId] = await app.waitFor(async () => {
    const ids = (await tesmorIds()).filter((id) => !before.has(id));
    return ids.length ? ids : null;
  }, 60000, 'the tesmor document');
  await app.waitFor(async () => {
    const record = JSON.parse((await app.execute('return localStorage.getItem(arguments[0])', [`meetingRecord:${tesmorId}`])) || 'null');
    return record?.inProgress === true && record.micFilePath === mic && record.sysFilePath === sys && record.recordingDuration !== '00:00';
  }, 60000, 'the stored record of the running meeting');
  return { mic, sys, tesmorId };
}

/** The length in seconds of M4A bytes, as ffprobe reads it. */
export function m4aSeconds(dir, bytes) {
  const file = path.join(mkdtempSync(path.join(dir, 'probe-')), 'audio.m4a');
  writeFileSync(file, bytes);
  const r = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return Number(r.stdout.trim());
}

// An unsigned ID token of the user, which the Storage stand-in reads for the uid.
function userToken(uid) {
  const part = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  return `${part({ alg: 'none', typ: 'JWT' })}.${part({ user_id: uid, sub: uid })}.`;
}

/** The M4A stored for a tesmor of the user. */
export async function storedAudio(stack, uid, tesmorId) {
  const objectPath = encodeURIComponent(`${uid}/savedTesmors/${tesmorId}.m4a`);
  const response = await fetch(`${stack.front}/v0/b/${stack.bucket}/o/${objectPath}?alt=media`, {
    headers: { Authorization: `Firebase ${userToken(uid)}` },
  });
  assert.equal(response.status, 200);
  return Buffer.from(await response.arrayBuffer());
}

/** Stores `bytes` as the audio of a tesmor of the user, as the app's upload does. */
export async function storeAudio(stack, uid, tesmorId, bytes) {
  const boundary = 'e2e-audio-boundary';
  const name = `${uid}/savedTesmors/${tesmorId}.m4a`;
  const body = Buffer.concat([
    Buffer.from(`--${boundary}\r\nContent-Type: application/json; charset=utf-8\r\n\r\n`),
    Buffer.from(JSON.stringify({ name, contentType: 'audio/mp4' })),
    Buffer.from(`\r\n--${boundary}\r\nContent-Type: audio/mp4\r\n\r\n`),
    bytes,
    Buffer.from(`\r\n--${boundary}--`),
  ]);
  const response = await fetch(`${stack.front}/v0/b/${encodeURIComponent(stack.bucket)}/o?name=${encodeURIComponent(name)}`, {
    method: 'POST',
    headers: { Authorization: `Firebase ${userToken(uid)}`, 'Content-Type': `multipart/related; boundary=${boundary}` },
    body,
  });
  assert.equal(response.status, 200, await response.text());
}

/** Waits until the window has loaded the tesmor's detail page; a timeout says what it showed. */
export async function waitForDetailPage(app, tesmorId, timeoutMs = 180000) {
  let last = [];
  try {
    await app.waitFor(async () => {
      try {
        last = [await loadedAddress(app), await bodyText(app)];
      } catch {
        return false; // a page load under way
      }
      return last[0] === `appshell://localhost/tesmor/detail?id=${tesmorId}`;
    }, timeoutMs, `the detail page of ${tesmorId}`);
  } catch (error) {
    throw new Error(`${error.message}; the window showed ${last[0]}: ${JSON.stringify(last[1]?.slice(0, 300))}`);
  }
  return last[1];
}

const MEETING_KEYS = "(k) => k === 'recordingData' || k === 'uploadData' || k.startsWith('meetingRecord:')";

/** A meeting's kept record (one per meeting; the earlier form's single record too); null when none. */
export const storedMeeting = async (app) => JSON.parse(await app.execute(`
  const keys = Object.keys(localStorage).filter(${MEETING_KEYS});
  return keys.length ? localStorage.getItem(keys[keys.length - 1]) : 'null';`));

/** Forgets every kept meeting record, so no start resumes one. */
export const forgetStoredMeetings = (app) => app.execute(`
  for (const key of Object.keys(localStorage).filter(${MEETING_KEYS})) localStorage.removeItem(key);`);

const HOME_URL = 'appshell://localhost/tabs/home';

/**
 * Where a case of a file that shares one app begins, whatever the case before left when it
 * failed: no hold or cut of the stack on, no meeting recorded or kept, WebDriver on the main
 * window, shown, on the home page, signed in. Answers the uid.
 */
export async function freshCase(app, stack) {
  stack.release();
  // The main window (a case may have ended on the mini window), shown.
  await app.waitFor(async () => {
    for (const handle of await app.wd('GET', '/window/handles')) {
      await app.wd('POST', '/window', { handle });
      if ((await app.execute('return window.__APPSHELL_INTERNALS__?.label').catch(() => null)) === 'main') return true;
    }
    return false;
  }, 30000, 'the main window');
  if ((await visibility(app).catch(() => 'hidden')) !== 'visible') await app.invoke('open_main_from_mini');
  // Off the recording page first: its unload may keep its meeting. Then no meeting runs or is
  // kept, and the load of the home page finds none.
  if ((await pathname(app).catch(() => '')).startsWith('/create-new-tesmor/recording')) {
    await app.wd('POST', '/url', { url: HOME_URL });
    await app.pageReady();
  }
  if ((await app.invoke('get_timer_state')).value?.is_recording) {
    for (const cmd of ['stop_recording', 'stop_system_recording', 'stop_timer']) await app.invoke(cmd);
  }
  await forgetStoredMeetings(app);
  await app.wd('POST', '/url', { url: HOME_URL });
  await app.pageReady();
  // Home past the sign-in guard, or the login page it sends a signed-out user to.
  const landed = await app.waitFor(async () => {
    try {
      const [at, shown] = await addressAndText(app, 'location.pathname + location.search');
      if (at === LOGIN_PAGE) return at;
      return at === '/tabs/home' && shown.trim() !== '' && !GUARD_TEXTS.some((t) => shown.includes(t)) ? at : null;
    } catch {
      return null; // a page load under way
    }
  }, 60000, 'the home or the login page');
  if (landed === LOGIN_PAGE) return signInWithGoogle(app, stack);
  await waitForSignedInPage(app, '/tabs/home', 'the home page');
  return signedInUid(app);
}
