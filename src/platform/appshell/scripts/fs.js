// Page API of the file-system plug-in (reading only; every path is checked against the scope).
(function () {
  const api = window.__APPSHELL__;
  if (!api || api.fs) return;
  const call = (cmd, path, options) => api.core.invoke('plugin:fs|' + cmd, { path: String(path), options: options || {} });
  api.fs = {
    readFile: (path, options) => call('read_file', path, options).then((bytes) => new Uint8Array(bytes)),
    readTextFile: (path, options) => call('read_text_file', path, options),
    exists: (path, options) => call('exists', path, options),
    stat: (path, options) => call('stat', path, options),
    lstat: (path, options) => call('lstat', path, options),
    readDir: (path, options) => call('read_dir', path, options),
  };
})();
