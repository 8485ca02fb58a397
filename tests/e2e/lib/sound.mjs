// Sound played into the test sound server's sinks, and the server's process.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';

/**
 * Plays `file` into `sink`, again and again until killed, and resolves with the player once its
 * sound is heard on the sink's monitor: on a loaded machine a player takes a while to start, and a
 * recording started before then holds silence. A run on a loaded machine can take longer than the
 * file: a tone that ended before the recording did would leave it silent.
 */
export async function play(sink, file, timeoutMs = 20000) {
  let player = spawn('paplay', ['-d', sink, file], { stdio: 'ignore' });
  const listener = spawn('parec', ['-d', `${sink}.monitor`, '--raw', '--format=s16le', '--channels=1', '--rate=48000', '--latency-msec=20'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no sound on ${sink}.monitor after ${timeoutMs} ms`)), timeoutMs);
      const fail = (why) => { clearTimeout(timer); reject(new Error(why)); };
      player.once('exit', (code) => fail(`paplay into ${sink} ended (${code}) before it was heard`));
      listener.once('exit', (code) => fail(`parec of ${sink}.monitor ended (${code})`));
      let odd = Buffer.alloc(0); // a sample split between two reads
      listener.stdout.on('data', (data) => {
        const chunk = Buffer.concat([odd, data]);
        odd = chunk.subarray(chunk.length - (chunk.length % 2));
        for (let i = 0; i + 1 < chunk.length; i += 2) {
          if (Math.abs(chunk.readInt16LE(i)) > 1000) {
            clearTimeout(timer);
            resolve();
            return;
          }
        }
      });
    });
  } catch (error) {
    player.kill('SIGTERM');
    throw error;
  } finally {
    player.removeAllListeners('exit');
    listener.removeAllListeners('exit');
    listener.kill('SIGTERM');
  }
  // Played again when it ends; not when it failed at once (a sound server gone, say).
  let stopped = false;
  let since = Date.now();
  const again = () => {
    if (stopped || Date.now() - since < 1000) return;
    since = Date.now();
    player = spawn('paplay', ['-d', sink, file], { stdio: 'ignore' });
    player.once('exit', again);
  };
  player.once('exit', again);
  return {
    kill(signal = 'SIGTERM') {
      stopped = true;
      player.kill(signal);
    },
  };
}

/**
 * The pid of the test sound server: the pulseaudio whose socket PULSE_SERVER names (other test
 * environments on the machine run servers of their own); undefined when there is none.
 */
export function soundServerPid() {
  const socket = (process.env.PULSE_SERVER || '').replace(/^unix:/, '');
  if (!socket) return undefined;
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let args;
    try { args = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0'); } catch { continue; }
    if (path.basename(args[0]) === 'pulseaudio' && args.some((a) => a.includes(`socket=${socket}`))) return Number(name);
  }
  return undefined;
}
