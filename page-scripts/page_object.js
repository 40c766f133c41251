// The page object window.__TALV_IPC__, the only way a page script of ours reaches the program.
// Injected at document start into the top frame: for the main window into its page's world, for a
// session into the program's own world, which the page's scripts cannot see into. The program calls
// this function with the view's settings (handler name, this run's key, limits). The key, the
// message poster and the built-ins the object relies on are captured in the closure first.
(function (settings) {
  'use strict';
  if (window.__TALV_IPC__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers[settings.handler];
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var Promise_ = Promise;
  var min = Math.min, ceil = Math.ceil;
  var clock = performance.now.bind(performance);
  var place = window.location;
  var later = window.setTimeout.bind(window);
  var key = settings.key;
  var cap = settings.cap;
  var tooLarge = settings.tooLarge;
  // The names some page of this view may be granted; any other name is refused by the program from
  // its name alone, so its arguments stay here. null: no list, every call goes whole.
  var names = settings.names;
  var granted = null;
  if (names) {
    granted = Object.create(null);
    for (var n = 0; n < names.length; n++) granted[names[n]] = true;
  }
  // This view's share of the program's UI thread: calls beyond it wait here, in order, so a page
  // that loops slows only its own answers.
  var rate = settings.rate, burst = settings.burst, perCall = settings.perCall, perValue = settings.perValue;
  var tokens = burst, stamp = clock(), waiting = [], head = 0, timer = 0;
  function pump() {
    timer = 0;
    var now = clock();
    tokens = min(burst, tokens + (now - stamp) * rate / 1000);
    stamp = now;
    while (head < waiting.length) {
      var next = waiting[head];
      // A call dearer than the whole burst goes once the burst is full, and leaves a debt.
      if (min(next.cost, burst) > tokens) {
        timer = later(pump, ceil((next.cost - tokens) * 1000 / rate));
        return;
      }
      tokens -= next.cost;
      waiting[head++] = undefined;
      next.go();
    }
    waiting = [];
    head = 0;
  }
  var listeners = new Map();
  var nextId = 1;
  // Arguments travel as JSON text made here, on the page's own thread: the native side then measures
  // a call by its length before it converts anything, and never walks a page's object graph.
  // Every value the text will hold is counted as it is written: what the program's parser makes of
  // a call grows with its values, not only with its length.
  function invoke(name, args) {
    var command, text, values = 1;
    try {
      command = String(name);
      if (granted && granted[command] !== true) {
        text = '{}';
      } else {
        try {
          values = 0;
          text = stringify(args === undefined || args === null ? {} : args, function (k, v) { values++; return v; });
        } catch (e) {
          return Promise_.reject('invalid args for command `' + command + '`: ' + String(e && e.message ? e.message : e));
        }
        if (typeof text !== 'string') text = 'null';
      }
      if (command.length + text.length > cap) return Promise_.reject(tooLarge);
      var message = { key: key, name: command, args: text, values: values };
      return new Promise_(function (resolve, reject) {
        // WebKit hands the program the frame's whole address with every message, so a long one costs
        // each call as much as its arguments do.
        var address = 0;
        try { address = place.href.length; } catch (e) {}
        waiting.push({ cost: perCall + command.length + text.length + values * perValue + address, go: function () {
          try {
            Promise_.resolve(post(message)).then(function (reply) {
              reply = typeof reply === 'string' ? parse(reply) : null;
              if (reply && reply.ok === true) return reply.value;
              throw (reply && typeof reply.error === 'string') ? reply.error : 'invalid reply';
            }).then(resolve, function (e) { reject(typeof e === 'string' ? e : String(e && e.message ? e.message : e)); });
          } catch (e) {
            reject(String(e && e.message ? e.message : e));
          }
        } });
        if (!timer) pump();
      });
    } catch (e) {
      return Promise_.reject(String(e && e.message ? e.message : e));
    }
  }
  function listen(event, fn) {
    var id = nextId++;
    listeners.set(id, { event: String(event), fn: fn });
    return Promise_.resolve(function () { listeners.delete(id); });
  }
  function emit(event, payload) {
    Array.from(listeners.values()).forEach(function (l) {
      if (l.event !== event) return;
      try { l.fn({ event: event, payload: payload }); } catch (e) { console.error(e); }
    });
  }
  Object.defineProperty(window, '__TALV_IPC__', {
    value: Object.freeze({ invoke: invoke, listen: listen, __emit: emit }),
    writable: false, configurable: false, enumerable: false
  });
  // The main window's dialogs show their text natively: it is cut here, before it crosses.
  if (settings.main) {
    var dialogCap = settings.dialogCap;
    var cut = function (message) {
      var t = String(message);
      if (t.length <= dialogCap) return t;
      var end = dialogCap;
      var last = t.charCodeAt(end - 1);
      if (last >= 0xd800 && last <= 0xdbff) end -= 1;
      return t.slice(0, end);
    };
    var alert0 = window.alert, confirm0 = window.confirm;
    window.alert = function alert(message) {
      return arguments.length ? alert0.call(window, cut(message)) : alert0.call(window);
    };
    window.confirm = function confirm(message) {
      return arguments.length ? confirm0.call(window, cut(message)) : confirm0.call(window);
    };
  }
  // Link clicks that would open a new window, or are made with Ctrl or Shift held, go to the
  // system's default program. Registered on window so that page handlers have had their turn.
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (e) {
    if (e.button !== 0 || e.altKey || e.metaKey || e.defaultPrevented) return;
    var path = typeof e.composedPath === 'function' ? e.composedPath() : [];
    var link = null;
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (el && (el.localName === 'a' || el.localName === 'area') && el.hasAttribute && el.hasAttribute('href')) { link = el; break; }
    }
    if (!link) return;
    var href = link.href;
    if (!href) return;
    if (!(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var scheme;
    try { scheme = new URL(href).protocol; } catch (err) { return; }
    if (schemes.indexOf(scheme) < 0) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: href }).catch(function () {});
  }, false);
})
