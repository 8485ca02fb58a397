// Cuts every connection to the stack's ports, as a network that is gone does: "refused" as
// with the Wi-Fi off (new connections refused at once, open ones reset) or "hanging" as on a
// captive portal (packets vanish; connections open or opened stall with no answer). It is a
// packet filter (nftables) in the network namespace the stack runs in, so it needs one of its
// own, as every test environment has (scripts/with-test-env.sh): on the machine's own network
// it would cut the machine.
import { execFileSync } from 'node:child_process';

export const CUT_MODES = ['refused', 'hanging'];

// Loopback traffic passes the output hook only, both ways: the first rule stops what goes to
// the ports, the second what comes back from them. The refusal's own reset leaves from the
// port, so the second rule lets resets through; else the refusal would hang instead.
function ruleset(table, ports, mode) {
  const set = `{ ${ports.join(', ')} }`;
  const [toPorts, fromPorts] =
    mode === 'refused'
      ? [`tcp dport ${set} reject with tcp reset`, `tcp sport ${set} tcp flags & rst == 0 reject with tcp reset`]
      : [`tcp dport ${set} drop`, `tcp sport ${set} drop`];
  return [
    `table inet ${table} {`,
    '  chain out {',
    '    type filter hook output priority 0; policy accept;',
    `    ${toPorts}`,
    `    ${fromPorts}`,
    '  }',
    '}',
    '',
  ].join('\n');
}

function nft(script) {
  try {
    execFileSync('nft', ['-f', '-'], { input: script, stdio: ['pipe', 'ignore', 'pipe'] });
  } catch (error) {
    const why = error.code === 'ENOENT' ? 'nft is not installed (Debian package nftables)' : String(error.stderr || error.message).trim();
    throw new Error(`local stack: the network cut failed: ${why}`);
  }
}

/**
 * A switch over `ports` (numbers). `servers` are the stack's own listening servers: a refusal
 * resets the connections they hold, as a gone link does, since an idle open connection sends
 * nothing the filter could refuse.
 */
export function createNetworkCut({ ports, servers }) {
  const table = `tesmors_stack_cut_${ports[0]}`;
  const sockets = new Set();
  for (const server of servers) {
    server.on('connection', (socket) => {
      sockets.add(socket);
      socket.once('close', () => sockets.delete(socket));
    });
  }
  let mode = null;
  return {
    get mode() {
      return mode;
    },
    cut(next) {
      if (!CUT_MODES.includes(next)) throw new Error(`local stack: a network cut is one of ${CUT_MODES.join(', ')}, not ${next}`);
      if (process.env.TESMORS_TEST_NETNS !== '1') {
        throw new Error('local stack: the network cut needs a network namespace of its own (run under scripts/with-test-env.sh)');
      }
      // Declaring the table first makes the delete valid when there is none; the whole script
      // applies at once, so a switch between modes never lets a packet through.
      nft(`table inet ${table}\ndelete table inet ${table}\n${ruleset(table, ports, next)}`);
      mode = next;
      if (next === 'refused') for (const socket of sockets) socket.resetAndDestroy();
    },
    restore() {
      if (mode === null) return;
      nft(`table inet ${table}\ndelete table inet ${table}\n`);
      mode = null;
    },
  };
}
