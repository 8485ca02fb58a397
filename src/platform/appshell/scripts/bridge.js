// Runs in the bridge's own script world, in the app's top-level pages only: the one place that
// can reach the host's message handler. Carries the page's calls to it and the answers back as
// DOM events of plain text.
(function () {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!handler) return;
  const answer = (id, reply) =>
    document.dispatchEvent(new CustomEvent('appshell:answer', { detail: id + '\n' + reply }));
  // detail: "<id>\n<encoded command>\n<JSON arguments>"
  document.addEventListener('appshell:call', (e) => {
    if (typeof e.detail !== 'string') return;
    const nl = e.detail.indexOf('\n');
    if (nl < 0) return;
    e.preventDefault(); // tells the page the call was taken
    const id = e.detail.slice(0, nl);
    handler.postMessage(e.detail.slice(nl + 1)).then(
      (reply) => answer(id, String(reply)),
      (err) => answer(id, 'e' + JSON.stringify(String((err && err.message) || err))),
    );
  });
})();
