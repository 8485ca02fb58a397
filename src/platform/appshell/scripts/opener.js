// Page API of the opener plug-in, and links that ask for a new window (target="_blank", or a
// Ctrl or Shift click) to another origin open in the system's browser.
(function () {
  const api = window.__APPSHELL__;
  if (!api || api.opener) return;
  api.opener = {
    openUrl: (url) => api.core.invoke('plugin:opener|open_url', { url: String(url) }),
  };
  const PROTOCOLS = ['http:', 'https:', 'mailto:', 'tel:'];
  // Bubbling on window: the page's own handlers run first and may take the click.
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((el) => el instanceof Element && el.nodeName.toUpperCase() === 'A');
    if (!a || !a.href || !(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href); } catch (_) { return; }
    if (url.origin === window.location.origin || !PROTOCOLS.includes(url.protocol)) return;
    e.preventDefault();
    api.opener.openUrl(url.href).catch((err) => console.error(err));
  });
})();
