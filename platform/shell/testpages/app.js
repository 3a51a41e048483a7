// A stand-in interface: shows its window, records what reaches it, and lets tests look.
(function () {
  var state = { keys: [], events: [], drops: [], ready: false };
  window.__test = state;
  document.getElementById('route').textContent = window.location.pathname;
  window.addEventListener('keydown', function (e) {
    state.keys.push({ key: e.key, code: e.keyCode, ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey, prevented: e.defaultPrevented });
  });
  var api = window.__VORLA__;
  if (!api) return;
  ['notice', 'update_time', 'update_user', 'ping'].forEach(function (name) {
    api.listen(name, function (payload) { state.events.push({ event: name, payload: payload }); });
  });
  api.window.onDragDropEvent(function (e) { state.drops.push(e.kind + ':' + e.paths.join(',')); });
  api.window.show().then(function () { return api.window.setFocus(); }).then(function () { state.ready = true; });
})();
