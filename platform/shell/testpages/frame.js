// A frame inside a page: tries the native side on its own, without the page's bridge.
(function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.vorla;
  window.__frame = { done: false, outcome: null };
  if (!handler) {
    window.__frame = { done: true, outcome: 'no handler' };
    return;
  }
  var tries = [
    { kind: 'invoke', cmd: 'get_time', args: {} },
    { kind: 'invoke', cmd: 'get_time', args: {}, secret: '00000000000000000000000000000000' },
    { kind: 'window', op: 'close', args: {} }
  ];
  Promise.all(tries.map(function (m) {
    return Promise.resolve(handler.postMessage(m)).then(function () { return 'answered'; }, function (e) { return 'refused: ' + e; });
  })).then(function (outcomes) { window.__frame = { done: true, outcome: outcomes }; });
})();
