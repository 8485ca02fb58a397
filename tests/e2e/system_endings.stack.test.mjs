// The app ended by a signal mid-meeting (a shutdown's SIGTERM, Ctrl-C's SIGINT, a closed
// terminal's SIGHUP) ends as the title bar's close ends it: both tracks are completed as a stop
// completes them, nothing records any more, and the next start takes the meeting through
// processing. In the real app on the test sound server and the local stack, signed in, while
// known tones play into the speakers and the microphone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { assertTracksComplete, ended, endingsRig, skip } from './lib/endings.mjs';
import { waitForDetailPage } from './lib/meeting.mjs';

const rig = endingsRig();

for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  test(`${signal} during a meeting ends the app with both tracks complete; the next start processes the meeting`, { skip }, async () => {
    const { mic, sys, tesmorId } = await rig.startMeeting();
    const pid = rig.app.hostPid();
    assert.ok(pid, 'the host process');

    process.kill(pid, signal);
    // The page first gives its waiting writes their time, as for the title bar's close.
    await rig.app.waitFor(() => ended(pid), 30000, `the host process to end after ${signal}`);
    await assertTracksComplete([mic, sys]);

    await rig.restart();
    await waitForDetailPage(rig.app, tesmorId);
    const tesmor = await rig.completedTesmor(tesmorId);
    assert.ok(tesmor.durationInSeconds >= 3, `duration ${tesmor.durationInSeconds}`);
    assert.equal(await rig.app.execute('return localStorage.getItem(arguments[0])', [`meetingRecord:${tesmorId}`]), null);
  });
}
