// Page API of the OS-information plug-in.
(function () {
  const api = window.__APPSHELL__;
  if (!api || api.os) return;
  const call = (cmd) => () => api.core.invoke('plugin:os|' + cmd);
  api.os = {
    platform: call('platform'),
    arch: call('arch'),
    family: call('family'),
    version: call('version'),
    locale: call('locale'),
    type: call('os_type'),
    exeExtension: call('exe_extension'),
  };
})();
