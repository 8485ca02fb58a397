// Page API of the deep-link plug-in: the URLs of the last opening and a listener for new ones.
(function () {
  const api = window.__APPSHELL__;
  if (!api || api.deepLink) return;
  api.deepLink = {
    getCurrent: () => api.core.invoke('plugin:deep-link|get_current'),
    onOpenUrl: (handler) => api.event.listen('deep-link://new-url', (e) => handler(e.payload)),
  };
})();
