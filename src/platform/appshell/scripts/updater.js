// Page API of the updater plug-in: check() resolves with the update found (or null); its
// downloadAndInstall(onEvent) reports "Started", "Progress" and "Finished" to onEvent.
(function () {
  const api = window.__APPSHELL__;
  if (!api || api.updater) return;

  function channelName() {
    const r = new Uint8Array(12);
    crypto.getRandomValues(r);
    return 'updater://download/' + Array.from(r, (b) => b.toString(16).padStart(2, '0')).join('');
  }

  function update(d) {
    return {
      available: true,
      currentVersion: d.currentVersion,
      version: d.version,
      date: d.date,
      body: d.body,
      rawJson: d.rawJson,
      async downloadAndInstall(onEvent) {
        const channel = channelName();
        const unlisten = await api.event.listen(channel, (e) => { if (onEvent) onEvent(e.payload); });
        try {
          await api.core.invoke('plugin:updater|download_and_install', { rid: d.rid, onEvent: channel });
        } finally {
          unlisten();
        }
      },
      toJSON() {
        return { available: true, currentVersion: d.currentVersion, version: d.version, date: d.date, body: d.body, rawJson: d.rawJson };
      },
    };
  }

  api.updater = {
    check: () => api.core.invoke('plugin:updater|check').then((d) => (d ? update(d) : null)),
  };
})();
