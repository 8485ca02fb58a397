// Page API of the process plug-in.
(function () {
  const api = window.__APPSHELL__;
  if (!api || api.process) return;
  api.process = {
    exit: (code) => api.core.invoke('plugin:process|exit', { code: code === undefined ? 0 : code }),
    relaunch: () => api.core.invoke('plugin:process|restart'),
  };
})();
