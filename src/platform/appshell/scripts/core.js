// Page API of the shell: command calls, events, windows, paths, app info.
(function () {
  if (window.__APPSHELL__) return;
  const internals = (window.__APPSHELL_INTERNALS__ = window.__APPSHELL_INTERNALS__ || {});
  const listeners = new Map(); // event name -> Map(id -> handler)
  let nextId = 1;

  const parse = (text) => {
    if (!text.length) return null;
    try { return JSON.parse(text); } catch (_) { return text; }
  };

  // Binary answers come as the body of a response; anything else is JSON text.
  async function readResponse(r) {
    const binary = (r.headers.get('Content-Type') || '').startsWith('application/octet-stream');
    if (r.ok && binary) return new Uint8Array(await r.arrayBuffer());
    const value = parse(await r.text());
    if (r.ok) return value;
    throw value;
  }

  function invokeByFetch(name, body) {
    // A plain-text body keeps the request simple (no preflight).
    return fetch('ipc://localhost/' + name, {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain' },
      body,
    }).then(readResponse);
  }

  // Calls handed to the bridge's world, by id, until their answer event.
  const pending = new Map();
  let nextCall = 1;
  document.addEventListener('appshell:answer', (e) => {
    if (typeof e.detail !== 'string') return;
    const nl = e.detail.indexOf('\n');
    const call = pending.get(e.detail.slice(0, nl));
    if (!call) return;
    pending.delete(e.detail.slice(0, nl));
    const kind = e.detail.charAt(nl + 1);
    const rest = e.detail.slice(nl + 2);
    // "r" resolves, "e" rejects, "b" gives the one-time URL of bytes waiting at the host.
    if (kind === 'b') fetch(rest, { cache: 'no-store' }).then(readResponse).then(call.resolve, call.reject);
    else if (kind === 'r') call.resolve(parse(rest));
    else call.reject(parse(rest));
  });

  function invoke(cmd, args) {
    const body = JSON.stringify(args === undefined ? {} : args) ?? '';
    const name = encodeURIComponent(cmd);
    return new Promise((resolve, reject) => {
      const id = String(nextCall++);
      pending.set(id, { resolve, reject });
      const ev = new CustomEvent('appshell:call', { detail: id + '\n' + name + '\n' + body, cancelable: true });
      // Not taken (no bridge world in this page): the ipc scheme carries it instead.
      if (document.dispatchEvent(ev)) {
        pending.delete(id);
        invokeByFetch(name, body).then(resolve, reject);
      }
    });
  }

  // Called by the host for every event delivered to this page; true when something listened.
  internals.dispatch = function (event, payload, id) {
    const hs = listeners.get(event);
    if (!hs || !hs.size) return false;
    for (const h of Array.from(hs.values())) {
      try { h({ event, id, payload }); } catch (e) { console.error(e); }
    }
    return true;
  };

  function unlisten(event, id) {
    const hs = listeners.get(event);
    if (hs) { hs.delete(id); if (!hs.size) listeners.delete(event); }
  }

  function listen(event, handler) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(() => unlisten(event, id));
  }

  function once(event, handler) {
    let un = null;
    const p = listen(event, (e) => { if (un) un(); handler(e); });
    p.then((u) => { un = u; });
    return p;
  }

  const label = () => internals.label || 'main';

  function windowHandle(l) {
    const call = (cmd, extra) => invoke('plugin:window|' + cmd, Object.assign({ label: l }, extra || {}));
    return {
      label: l,
      close: () => call('close'),
      minimize: () => call('minimize'),
      toggleMaximize: () => call('toggle_maximize'),
      internalToggleMaximize: () => call('internal_toggle_maximize'),
      startDragging: () => call('start_dragging'),
      setFullscreen: (value) => call('set_fullscreen', { value }),
      isFullscreen: () => call('is_fullscreen'),
      isMaximized: () => call('is_maximized'),
      setTitle: (value) => call('set_title', { value }),
      show: () => call('show'),
      hide: () => call('hide'),
      setSize: (value) => call('set_size', { value }),
      listen: (event, h) => listen(event, (e) => { if (!e.target || e.target === l) h(e); }),
      onResized: (h) => listen('appshell://resize', (e) => { if (!e.payload || e.payload.label === undefined || e.payload.label === l) h(e); }),
      emit: (event, payload) => invoke('plugin:event|emit', { event, payload }),
    };
  }

  window.__APPSHELL__ = {
    core: {
      invoke,
      convertFileSrc(path, protocol) {
        const base = internals.assetPrefix || '';
        return base + encodeURIComponent(path);
      },
    },
    event: {
      listen,
      once,
      unlisten: (event, id) => unlisten(event, id),
      emit: (event, payload) => invoke('plugin:event|emit', { event, payload }),
      emitTo: (target, event, payload) => invoke('plugin:event|emit_to', { target, event, payload }),
    },
    window: {
      getCurrentWindow: () => windowHandle(label()),
      getCurrent: () => windowHandle(label()),
    },
    webviewWindow: {
      getCurrentWebviewWindow: () => windowHandle(label()),
    },
    path: {
      appDataDir: () => invoke('plugin:path|resolve_directory', { directory: 'AppData' }),
      appLogDir: () => invoke('plugin:path|resolve_directory', { directory: 'AppLog' }),
      join: (...paths) => invoke('plugin:path|join', { paths }),
    },
    app: {
      getVersion: () => invoke('plugin:app|version'),
      getName: () => invoke('plugin:app|name'),
      getIdentifier: () => invoke('plugin:app|identifier'),
    },
  };
})();
