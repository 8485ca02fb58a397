// Page API of the dialog plug-in: the open-file chooser and message boxes.
(function () {
  const api = window.__APPSHELL__;
  if (!api || api.dialog) return;
  const opts = (o) => (typeof o === 'string' ? { title: o } : o || {});
  api.dialog = {
    // Resolves with a path, an array of paths (multiple) or null when cancelled.
    open: (options) => api.core.invoke('plugin:dialog|open', { options: options || {} }),
    ask: (message, options) => {
      const o = opts(options);
      return api.core.invoke('plugin:dialog|ask', {
        message: String(message), title: o.title, kind: o.kind, yesButtonLabel: o.okLabel, noButtonLabel: o.cancelLabel,
      });
    },
    confirm: (message, options) => {
      const o = opts(options);
      return api.core.invoke('plugin:dialog|confirm', {
        message: String(message), title: o.title, kind: o.kind, okButtonLabel: o.okLabel, cancelButtonLabel: o.cancelLabel,
      });
    },
    message: (message, options) => {
      const o = opts(options);
      return api.core.invoke('plugin:dialog|message', {
        message: String(message), title: o.title, kind: o.kind, okButtonLabel: o.okLabel,
      });
    },
  };
})();
