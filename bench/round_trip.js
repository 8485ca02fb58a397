// One command round trip measured in a page, shared by bridge_bench.mjs (the app) and
// webview_floor_bench (a minimal page), so the two figures compare. performance.now() is coarse
// (1 ms) here: the median is over batches of ten calls, the p99 over single calls.
async function measure(call, n) {
  for (let i = 0; i < 50; i++) await call();
  const batches = [], single = [];
  for (let b = 0; b < n / 10; b++) {
    const t = performance.now();
    for (let i = 0; i < 10; i++) { const s = performance.now(); await call(); single.push(performance.now() - s); }
    batches.push((performance.now() - t) / 10);
  }
  batches.sort((a, b) => a - b);
  single.sort((a, b) => a - b);
  // n calls at once, five times: the median run.
  const at_once = [];
  for (let r = 0; r < 5; r++) {
    const t0 = performance.now();
    await Promise.all(Array.from({ length: n }, call));
    at_once.push(performance.now() - t0);
  }
  at_once.sort((a, b) => a - b);
  return { median: batches[batches.length >> 1], p99: single[Math.floor(n * 0.99)], concurrent: at_once[2] };
}
