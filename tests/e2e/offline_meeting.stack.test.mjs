// A meeting recorded while the document store takes no write, in the real app on the test sound
// server and the local stack, signed in, while known tones play into the speakers and the
// microphone: what the machine can do (record, stop, hand over to processing) never waits for
// the network, and the meeting is finished once the writes get through again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { PROCESSING_PATH, closeMeetingHome, dataDir, m4aSeconds, onPath, openMeetingHome, openRecordingPage, storedAudio, storedMeeting, waitForDetailPage, wavs } from './lib/meeting.mjs';
import { bodyText, button, click, sleep } from './lib/ui.mjs';
import { readWav } from './lib/wav.mjs';

const haveServer = !!process.env.PULSE_SERVER;
const skip = !haveServer && 'PULSE_SERVER is not set';

let stack;
let app;
let home;
let uid;
let rig;

before(async () => {
  if (!haveServer) return;
  ({ stack, app, home, uid } = rig = await openMeetingHome('tesmors-offline-'));
});
after(() => closeMeetingHome(rig));


const seconds = (wav) => wav.samples.length / wav.rate;




test('a meeting recorded 10 s while no write gets through keeps at least 9 s in each track, and reaches its detail page with its audio once writes come back', { skip }, async () => {
  const release = stack.holdFirestoreWrites();
  let released = false;
  try {
    await openRecordingPage(app);

    // The recorders start without the document's write.
    let screen = '';
    try {
      await app.waitFor(() => wavs(home, 'mic-recording-').length === 1 && wavs(home, 'sys-recording-').length === 1, 30000, 'both WAV files');
    } catch (error) {
      screen = await bodyText(app).catch(() => '');
      throw new Error(`${error.message}; the page showed ${JSON.stringify(screen.slice(0, 300))}`);
    }
    await sleep(10000);

    const [micFile, sysFile] = [wavs(home, 'mic-recording-'), wavs(home, 'sys-recording-')].map((names) => path.join(dataDir(home), names[0]));
    await click(app, button('Finish'));
    const clickedAt = Date.now();
    // Read once closed (their sizes filled in), before the processing page merges them, which
    // removes them.
    const closed = (file) => {
      try {
        const w = readWav(file);
        return w.dataSize > 0 && w.dataSize === w.length - 44 ? w : null;
      } catch {
        return null;
      }
    };
    const tracks = await app.waitFor(() => { const both = [closed(micFile), closed(sysFile)]; return both.every(Boolean) && both; }, 30000, 'both tracks closed');
    await app.waitFor(() => onPath(app, PROCESSING_PATH), 30000, 'the processing page');
    // Nothing that only the store can finish holds Finish (a loaded machine gets some leeway).
    const tookMs = Date.now() - clickedAt;
    assert.ok(tookMs < 8000, `Finish took ${tookMs} ms to reach the processing page`);

    const record = await storedMeeting(app);
    assert.ok(record?.tesmorId, `stored: ${JSON.stringify(record)}`);
    assert.equal(record.micFilePath, micFile);
    assert.equal(record.sysFilePath, sysFile);
    const [micSeconds, sysSeconds] = tracks.map(seconds);
    assert.ok(micSeconds >= 9 && sysSeconds >= 9, `tracks of ${micSeconds} s and ${sysSeconds} s`);
    const tesmorId = record.tesmorId;

    release();
    released = true;
    await waitForDetailPage(app, tesmorId);

    const tesmor = await stack.firestore.getDocument(`users/${uid}/tesmors/${tesmorId}`);
    assert.equal(tesmor.status, 'completed');
    assert.ok(tesmor.durationInSeconds >= 9, `duration ${tesmor.durationInSeconds}`);
    // The merge mixes the two tracks over the shorter one's length: all of it is in the upload.
    const uploaded = m4aSeconds(home, await storedAudio(stack, uid, tesmorId));
    assert.ok(Math.abs(uploaded - Math.min(micSeconds, sysSeconds)) < 0.5, `${uploaded} s uploaded of ${micSeconds} s and ${sysSeconds} s`);
  } finally {
    if (!released) release();
  }
});
