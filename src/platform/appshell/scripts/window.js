// Drag regions: a press on an element marked data-appshell-drag-region="true" moves the window
// (a double press toggles maximize), unless it lands on something the user works with.
(function () {
  const internals = window.__APPSHELL_INTERNALS__;
  if (!window.__APPSHELL__ || !internals || internals.dragRegions) return;
  internals.dragRegions = true;
  const INTERACTIVE = 'a, button, input, select, textarea, option, label, [role="button"], [contenteditable=""], [contenteditable="true"]';

  function isRegion(el) {
    const v = el.getAttribute('data-appshell-drag-region');
    return v === 'true' || v === '';
  }

  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    for (let el = e.target; el && el !== document.documentElement; el = el.parentElement) {
      if (el.matches(INTERACTIVE) || el.isContentEditable) return;
      if (!el.hasAttribute('data-appshell-drag-region')) continue;
      if (!isRegion(el)) return;
      e.preventDefault();
      const label = internals.label || 'main';
      const cmd = e.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
      window.__APPSHELL__.core.invoke('plugin:window|' + cmd, { label }).catch(() => {});
      return;
    }
  });
})();
