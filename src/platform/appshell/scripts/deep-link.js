// Page API of the deep-link plug-in: the URLs of the last opening, a listener for new ones, and
// the links kept for this window's page (each taken once).
(function () {
  const api = window.__APPSHELL__;
  if (!api || api.deepLink) return;
  api.deepLink = {
    getCurrent: () => api.core.invoke('plugin:deep-link|get_current'),
    take: () => api.core.invoke('plugin:deep-link|take'),
    onOpenUrl: (handler) => api.event.listen('deep-link://new-url', (e) => handler(e.payload)),
  };
})();
