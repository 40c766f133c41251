(function () {
  'use strict';

  var LOG_PREFIX = '[talv-translate]';
  var BLOCK_CLASS = '__talv_translation__';
  var MARK = 'data-translated';
  var BRIDGE_UNAVAILABLE = 'talv page bridge unavailable';
  var CACHE_LIMIT = 200;
  var MIN_UNITS = 2;
  var MAX_UNITS = 2000;
  // The pace of requests: a chat of 200 messages opened at once goes in one burst, the rest waits in
  // order; a page that keeps making bubbles gets no more than this out of the user's token.
  var MAX_IN_FLIGHT = 16;
  var BURST = 200;
  var PER_SECOND = 5;
  // Past this many waiting, a new bubble is left unmarked (a later scan may try it again).
  var MAX_WAITING = 1000;
  var QUEUE_FULL = 'talv translation queue full';
  var TOO_LONG = 'the text is longer than ' + MAX_UNITS + ' UTF-16 units and was not sent';

  var TEXT_SELECTOR = [
    '.selectable-text',
    '.message-text',
    '.text-content',
    '.translatable-message',
    '[data-testid="msg-text"]',
    '[class*="MessageText"]'
  ].join(',');
  var BUBBLE_SELECTOR = ".message-in,.message-out,.message,.msg,[class*='essage']";
  // Our own blocks, message boxes, headers/footers and outgoing messages are never translated.
  var SKIP_SELECTOR = [
    '.' + BLOCK_CLASS,
    'div[contenteditable="true"]',
    'textarea',
    'input',
    'footer',
    'header',
    '.message-out',
    '.is-outgoing',
    '.message-outgoing',
    '.is_message_me'
  ].join(',');
  var BOX_SELECTOR = 'div[contenteditable="true"],textarea';
  var BLOCK_STYLE = [
    'color:#10b981',
    'font-size:0.85em',
    'line-height:1.4',
    'margin-top:4px',
    'padding-top:4px',
    'border-top:1px dashed rgba(16,185,129,0.55)',
    'pointer-events:none',
    'user-select:text',
    'word-break:break-word'
  ].join(';');

  // Captured before the page's own scripts run, so a page that replaces them cannot blind us.
  var Observer = window.MutationObserver;
  var later = window.setTimeout.bind(window);
  var now = Date.now;
  var textareaValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value');
  var cache = new Map();
  var pending = new Map();

  function noop() {}

  function log() {
    try {
      console.warn.apply(console, [LOG_PREFIX].concat(Array.prototype.slice.call(arguments)));
    } catch (e) {
      // A page that breaks its console only loses our diagnostics.
    }
  }

  // The shell's page interface for commands; the only place that names it.
  function invoke(name, args) {
    try {
      var ipc = window.__TALV_IPC__;
      if (!ipc || typeof ipc.invoke !== 'function') {
        return Promise.reject(new Error(BRIDGE_UNAVAILABLE));
      }
      return Promise.resolve(ipc.invoke(name, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // Requests wait here for a slot and a token; the user's own Alt+Enter goes before the bubbles.
  var tokens = BURST;
  var stamp = now();
  var inFlight = 0;
  var waiting = [];
  var head = 0;
  var timer = 0;

  function pump() {
    var t = now();
    tokens = Math.min(BURST, tokens + Math.max(0, t - stamp) * PER_SECOND / 1000);
    stamp = t;
    while (head < waiting.length && inFlight < MAX_IN_FLIGHT) {
      if (tokens < 1) {
        if (!timer) timer = later(onTimer, Math.ceil((1 - tokens) * 1000 / PER_SECOND));
        return;
      }
      tokens -= 1;
      var job = waiting[head];
      waiting[head++] = undefined;
      start(job);
    }
    if (head === waiting.length) {
      waiting = [];
      head = 0;
    }
  }

  function onTimer() {
    timer = 0;
    pump();
  }

  function start(job) {
    inFlight++;
    var done = function () {
      inFlight--;
      pump();
    };
    var request;
    // Turned off while it waited: no new work.
    if (!enabled()) request = Promise.reject(new Error('translation disabled'));
    else request = invoke('translate_text', job.args);
    request.then(
      function (value) {
        done();
        job.resolve(value);
      },
      function (err) {
        done();
        job.reject(err);
      }
    );
  }

  function paced(args, urgent) {
    return new Promise(function (resolve, reject) {
      var job = { args: args, resolve: resolve, reject: reject };
      if (urgent) {
        if (head > 0) waiting[--head] = job;
        else waiting.unshift(job);
      } else if (waiting.length - head >= MAX_WAITING) {
        reject(new Error(QUEUE_FULL));
        return;
      } else {
        waiting.push(job);
      }
      pump();
    });
  }

  function withDefaults(value) {
    var out = { enabled: false, sourceLang: 'auto', targetLang: 'zh-CN' };
    if (value && typeof value === 'object') Object.assign(out, value);
    return out;
  }

  // Read afresh at every decision: the shell replaces the whole object from outside.
  function config() {
    try {
      var c = window.__TRANSLATE_CONFIG__;
      if (c && typeof c === 'object') return c;
    } catch (e) {
      // An unreadable configuration counts as the defaults, i.e. off.
    }
    return withDefaults(null);
  }

  function enabled() {
    try {
      return !!config().enabled;
    } catch (e) {
      return false;
    }
  }

  function setConfig(value) {
    try {
      window.__TRANSLATE_CONFIG__ = withDefaults(value);
    } catch (e) {
      // A page that locked the global keeps its own value.
    }
  }

  function requestTranslation(text, urgent) {
    try {
      var cfg = config();
      var sourceLang = cfg.sourceLang;
      var targetLang = cfg.targetLang;
      var key = targetLang + '|' + sourceLang + '|' + text;
      if (cache.has(key)) return Promise.resolve(cache.get(key));
      var inFlight = pending.get(key);
      if (inFlight) return inFlight;
      var request = paced({ text: text, sourceLang: sourceLang, targetLang: targetLang }, urgent).then(
        function (result) {
          pending.delete(key);
          cache.set(key, result);
          // Insertion order is eviction order; a hit never refreshes an entry.
          if (cache.size > CACHE_LIMIT) cache.delete(cache.keys().next().value);
          return result;
        },
        function (err) {
          pending.delete(key);
          throw err;
        }
      );
      pending.set(key, request);
      return request;
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function renderedText(el) {
    var text = el.innerText;
    if (!text) text = el.textContent || '';
    return text.trim();
  }

  // A text element that is its own bubble holds our block; the text to translate is the page's alone.
  function sourceText(el) {
    var own = el.querySelectorAll('.' + BLOCK_CLASS);
    if (!own.length) return renderedText(el);
    var shown = [];
    for (var i = 0; i < own.length; i++) {
      shown.push(own[i].style.display);
      own[i].style.display = 'none';
    }
    var text;
    try {
      text = el.innerText;
    } finally {
      for (var j = 0; j < own.length; j++) own[j].style.display = shown[j];
    }
    // An element that is not rendered gives its raw text as innerText, our blocks included: then the
    // raw text of a copy without them.
    if (!text || text === el.textContent) {
      var copy = el.cloneNode(true);
      var copied = copy.querySelectorAll('.' + BLOCK_CLASS);
      for (var k = 0; k < copied.length; k++) copied[k].remove();
      text = copy.textContent || '';
    }
    return text.trim();
  }

  function boxText(box) {
    if (box.localName === 'textarea') return String(box.value).trim();
    return renderedText(box);
  }

  function showBlock(bubble, text) {
    var content = '💡 ' + text;
    // A platform may strip our mark but keep the bubble and our block: reuse the block.
    var kids = bubble.children;
    for (var i = 0; i < kids.length; i++) {
      if (kids[i].classList.contains(BLOCK_CLASS)) {
        kids[i].textContent = content;
        return;
      }
    }
    var block = document.createElement('div');
    block.className = BLOCK_CLASS;
    block.style.cssText = BLOCK_STYLE;
    block.textContent = content;
    bubble.appendChild(block);
  }

  function isIgnorableFailure(err) {
    if (err === undefined || err === null) return true;
    return (
      err instanceof Error &&
      (err.message === BRIDGE_UNAVAILABLE || err.message === 'translation disabled' || err.message === QUEUE_FULL)
    );
  }

  function translateElement(el) {
    if (el.closest(SKIP_SELECTOR)) return;
    var bubble = el.closest(BUBBLE_SELECTOR) || el;
    if (bubble.getAttribute(MARK) === 'true') return;
    var source = sourceText(el);
    if (source.length < MIN_UNITS || source.length > MAX_UNITS) return;
    // Marked before the request, so a bubble is never requested twice at once.
    bubble.setAttribute(MARK, 'true');
    requestTranslation(source)
      .then(
        function (result) {
          var shown = result === undefined || result === null ? '' : String(result).trim();
          if (shown && shown !== source) showBlock(bubble, shown);
        },
        function (err) {
          bubble.removeAttribute(MARK);
          if (!isIgnorableFailure(err)) log(err);
        }
      )
      .catch(noop);
  }

  function scan(node) {
    if (!enabled() || !node || node.nodeType !== 1) return;
    var found = node.querySelectorAll(TEXT_SELECTOR);
    if (node.matches(TEXT_SELECTOR)) tryTranslate(node);
    for (var i = 0; i < found.length; i++) tryTranslate(found[i]);
  }

  function tryTranslate(el) {
    try {
      translateElement(el);
    } catch (e) {
      // One odd element must not stop the rest of the scan.
    }
  }

  function onMutations(records) {
    try {
      if (!enabled()) return;
      for (var i = 0; i < records.length; i++) {
        var added = records[i].addedNodes;
        for (var j = 0; j < added.length; j++) scan(added[j]);
      }
    } catch (e) {
      // Never throw into the page's own code.
    }
  }

  function scanPage() {
    try {
      scan(document.body || document.documentElement);
    } catch (e) {
      // Never throw into the page's own code.
    }
  }

  function startObserver() {
    try {
      new Observer(onMutations).observe(document.documentElement || document.body, { childList: true, subtree: true });
    } catch (e) {
      // Without an observer only the whole-page scans translate.
    }
    scanPage();
  }

  function writeBox(box, text) {
    box.focus();
    if (box.localName === 'textarea') {
      // The prototype's setter, so framework-controlled fields see the change.
      textareaValue.set.call(box, text);
      box.dispatchEvent(new Event('input', { bubbles: true }));
      return;
    }
    // Editing commands, so the platform's editor sees an ordinary user edit.
    document.execCommand('selectAll');
    document.execCommand('delete');
    document.execCommand('insertText', false, text);
  }

  function onKeyDown(event) {
    try {
      if (event.key !== 'Enter' || !event.altKey || event.shiftKey) return;
      if (!enabled()) return;
      var target = event.target;
      var box = target && typeof target.closest === 'function' ? target.closest(BOX_SELECTOR) : null;
      if (!box) return;
      event.preventDefault();
      event.stopPropagation();
      var sent = boxText(box);
      if (!sent) return;
      // The same cap as incoming text; the box keeps what the user wrote.
      if (sent.length > MAX_UNITS) {
        log('outgoing:', TOO_LONG);
        return;
      }
      requestTranslation(sent, true)
        .then(function (result) {
          if (typeof result !== 'string' || !result.trim()) return;
          // The user may have typed on or switched chats meanwhile: never overwrite their text.
          if (!box.isConnected || boxText(box) !== sent) return;
          writeBox(box, result);
        })
        .catch(function (err) {
          log('outgoing:', err);
        });
    } catch (e) {
      // Never throw into the page's own code.
    }
  }

  function refreshConfig() {
    invoke('get_runtime_config', {})
      .then(function (settings) {
        // Anything but a settings object would silently switch translation off.
        if (!settings || typeof settings !== 'object') return;
        setConfig(settings);
        scanPage();
      })
      .catch(noop);
  }

  try {
    var existing;
    try {
      existing = window.__TRANSLATE_CONFIG__;
    } catch (e) {
      existing = null;
    }
    setConfig(existing);
    if (document.body) startObserver();
    else document.addEventListener('DOMContentLoaded', startObserver);
    document.addEventListener('keydown', onKeyDown, true);
    if (document.readyState !== 'loading') refreshConfig();
    else document.addEventListener('DOMContentLoaded', refreshConfig);
    console.log(LOG_PREFIX + ' injection script loaded');
  } catch (e) {
    // A hostile page must not see our install fail.
  }
})();
