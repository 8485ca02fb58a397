// Page API of the logging plug-in: log lines to the host's targets, and the host's own lines
// mirrored to the console.
(function () {
  const api = window.__APPSHELL__;
  if (!api || api.log) return;
  const levels = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 };
  const write = (level) => (message) =>
    api.core.invoke('plugin:log|log', { level: levels[level], message: String(message), location: 'webview' });
  api.log = {
    trace: write('trace'),
    debug: write('debug'),
    info: write('info'),
    warn: write('warn'),
    error: write('error'),
    // Host records arrive as "log://log" {level, message}.
    attachConsole: () =>
      api.event.listen('log://log', (e) => {
        const p = e.payload || {};
        const fn = { 1: console.debug, 2: console.debug, 3: console.info, 4: console.warn, 5: console.error }[p.level] || console.log;
        fn.call(console, p.message);
      }),
  };
})();
