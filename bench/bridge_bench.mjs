// Command-bridge round trip of get_timer_state, timed inside the page.
// Run: TESMORS_EXE=build/tesmors scripts/with-test-env.sh node bench/bridge_bench.mjs [calls]
import { startApp } from '../tests/e2e/lib/app.mjs';

const n = Number(process.argv[2] || 1000);
const app = await startApp();
try {
  const r = await app.executeAsync(`const done = arguments[1]; const n = arguments[0];
    (async () => {
      const inv = window.__APPSHELL__.core.invoke;
      for (let i = 0; i < 50; i++) await inv('get_timer_state', {});
      const times = [];
      for (let i = 0; i < n; i++) {
        const t = performance.now();
        await inv('get_timer_state', {});
        times.push(performance.now() - t);
      }
      times.sort((a, b) => a - b);
      const t0 = performance.now();
      await Promise.all(Array.from({ length: n }, () => inv('get_timer_state', {})));
      const parallel = performance.now() - t0;
      done({ median: times[Math.floor(n / 2)], p99: times[Math.floor(n * 0.99)], total: times.reduce((a, b) => a + b, 0), parallel });
    })();`, [n]);
  console.log(`sequential: ${n} calls, median ${r.median.toFixed(3)} ms, p99 ${r.p99.toFixed(3)} ms, total ${r.total.toFixed(0)} ms`);
  console.log(`concurrent: ${n} calls in ${r.parallel.toFixed(0)} ms`);
} finally {
  await app.quit();
}
