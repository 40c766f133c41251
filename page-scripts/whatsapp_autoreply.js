(function () {
  'use strict';

  var STORAGE_KEY = 'talvenor_autoreply_rules';
  var FAIL_PREFIX = '[自动回复] 失败:';
  var BAD_PATTERN_PREFIX = '[自动回复] 关键词不是有效的正则表达式:';
  var WRITE_FAIL_PREFIX = '[自动回复] 规则未能保存:';
  var BATCH_FAIL_PREFIX = '[自动回复] 处理新消息出错:';
  // Thrown to end a batch whose failure was already logged.
  var BATCH_ENDED = {};
  var PANEL_SELECTOR = "[data-testid='conversation-panel-wrapper']";
  var MSG_SELECTOR = "[data-testid='msg-container']";
  var OWN_SELECTOR = "[data-testid='msg-out']";
  var TEXT_SELECTOR = "[data-testid='conversation-text']";
  var COOL_DOWN_MS = 30000;

  // Chat id -> when its last reply was scheduled. A Map, so ids such as "__proto__" are plain keys.
  var lastScheduled = new Map();

  function isRecord(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function asText(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  // Anything but a stored JSON object (broken text, an array, null, a string) reads as an
  // empty rule set; the next write replaces it.
  function readRules() {
    var parsed = null;
    try {
      parsed = JSON.parse(window.localStorage.getItem(STORAGE_KEY) || '{}');
    } catch (e) {
      parsed = null;
    }
    return isRecord(parsed) ? parsed : {};
  }

  function writeRules(set) {
    try {
      window.localStorage.setItem(STORAGE_KEY, JSON.stringify(set));
      return true;
    } catch (e) {
      // Storage full or blocked: the stored value stays as it was.
      console.error(WRITE_FAIL_PREFIX, e);
      return false;
    }
  }

  function ruleListOf(set) {
    if (!Array.isArray(set.rules)) set.rules = [];
    return set.rules;
  }

  function make(tag, props, children) {
    var node = document.createElement(tag);
    Object.keys(props || {}).forEach(function (key) {
      if (key === 'style') node.style.cssText = props.style;
      else if (key === 'text') node.textContent = props.text;
      else node.setAttribute(key, props[key]);
    });
    (children || []).forEach(function (child) {
      node.appendChild(child);
    });
    return node;
  }

  function withinWorkingHours(set) {
    var start = set.workStart;
    var end = set.workEnd;
    // 0 or nothing stored on either side means around the clock.
    if (!start || !end) return true;
    var hour = new Date().getHours();
    return start <= hour && hour < end;
  }

  function chooseReply(set, text) {
    var rules = Array.isArray(set.rules) ? set.rules : [];
    for (var i = 0; i < rules.length; i += 1) {
      var rule = rules[i];
      if (!isRecord(rule)) continue;
      var keyword = asText(rule.keyword);
      var reply = asText(rule.reply);
      if (!keyword || !reply) continue;
      var pattern;
      try {
        pattern = new RegExp(keyword, 'i');
      } catch (e) {
        // An invalid pattern ends the batch, by design; logged here, where its keyword is known.
        console.error(BAD_PATTERN_PREFIX, keyword, e);
        throw BATCH_ENDED;
      }
      if (pattern.test(text)) return reply;
    }
    var fallback = asText(set.default);
    return fallback || null;
  }

  function sendReply(chatId, reply) {
    try {
      var chat = window.Store.Chat.get(chatId);
      if (!chat) return;
      var pending = window.Store.Msg.sendTextMessage(chat, reply);
      // Not awaited, but a refusal must not surface as an unhandled rejection.
      if (pending && typeof pending.then === 'function') {
        pending.then(null, function (e) {
          console.error(FAIL_PREFIX, e);
        });
      }
    } catch (e) {
      console.error(FAIL_PREFIX, e);
    }
  }

  function currentChatId() {
    var panel = document.querySelector(PANEL_SELECTOR);
    return panel ? panel.getAttribute('data-chat-id') : null;
  }

  function handleMessage(set, msg) {
    if (msg.querySelector(OWN_SELECTOR)) return;
    var textNode = msg.querySelector(TEXT_SELECTOR);
    var text = textNode ? textNode.textContent : '';
    if (!text) return;
    var reply = chooseReply(set, text);
    if (reply === null) return;
    var chatId = currentChatId();
    if (!chatId) return;
    var now = Date.now();
    var last = lastScheduled.get(chatId);
    if (last !== undefined && now - last < COOL_DOWN_MS) return;
    lastScheduled.set(chatId, now);
    setTimeout(function () {
      sendReply(chatId, reply);
    }, 800 + Math.random() * 1500);
  }

  function handleBatch(mutations) {
    var set = readRules();
    if (set.enabled !== true || !withinWorkingHours(set)) return;
    mutations.forEach(function (mutation) {
      Array.prototype.forEach.call(mutation.addedNodes, function (node) {
        if (node.nodeType !== 1) return;
        var messages = node.matches(MSG_SELECTOR) ? [node] : node.querySelectorAll(MSG_SELECTOR);
        Array.prototype.forEach.call(messages, function (msg) {
          handleMessage(set, msg);
        });
      });
    });
  }

  function startWatcher() {
    var panel = document.querySelector(PANEL_SELECTOR);
    if (!panel) return;
    new MutationObserver(function (mutations) {
      // A bad pattern ends this batch only; keep it in the console rather than the page.
      try {
        handleBatch(mutations);
      } catch (e) {
        if (e !== BATCH_ENDED) console.error(BATCH_FAIL_PREFIX, e);
      }
    }).observe(panel, { childList: true, subtree: true });
  }

  function renderRows(container) {
    var rules = readRules().rules;
    container.textContent = '';
    if (!Array.isArray(rules)) return;
    // Built off-document first: rule sets may run to thousands of rows.
    var rows = document.createDocumentFragment();
    rules.forEach(function (rule, index) {
      rows.appendChild(ruleRow(container, isRecord(rule) ? rule : {}, index));
    });
    container.appendChild(rows);
  }

  function ruleField(rule, index, member, placeholder, grow) {
    var field = make('input', {
      type: 'text',
      placeholder: placeholder,
      'data-idx': String(index),
      'data-field': member,
      style: 'flex:' + grow + ';min-width:0;padding:4px 6px;border:1px solid #ddd;border-radius:4px;',
    });
    field.value = asText(rule[member]);
    field.addEventListener('change', function () {
      var set = readRules();
      var rules = ruleListOf(set);
      while (rules.length <= index) rules.push({ keyword: '', reply: '' });
      if (!isRecord(rules[index])) rules[index] = { keyword: '', reply: '' };
      rules[index][member] = field.value;
      writeRules(set);
    });
    return field;
  }

  function ruleRow(container, rule, index) {
    var remove = make('button', {
      type: 'button',
      'data-idx': String(index),
      text: '×',
      style: 'background-color:#ef4444;color:#fff;border:none;border-radius:4px;padding:2px 8px;cursor:pointer;',
    });
    remove.addEventListener('click', function () {
      var set = readRules();
      var rules = ruleListOf(set);
      if (index < rules.length) rules.splice(index, 1);
      writeRules(set);
      renderRows(container);
    });
    // Off-screen rows skip layout and paint, which keeps very long rule lists responsive.
    return make('div', {
      style: 'display:flex;gap:6px;margin-bottom:6px;align-items:center;content-visibility:auto;contain-intrinsic-size:auto 30px;',
    }, [
      ruleField(rule, index, 'keyword', '关键词', 1),
      ruleField(rule, index, 'reply', '回复文案', 2),
      remove,
    ]);
  }

  function hourField(id, placeholder, stored) {
    var field = make('input', {
      id: id,
      type: 'number',
      min: '0',
      max: '23',
      placeholder: placeholder,
      style: 'width:80px;padding:4px 6px;border:1px solid #ddd;border-radius:4px;',
    });
    field.value = stored === undefined || stored === null ? '' : String(stored);
    return field;
  }

  function hourValue(field, whenEmpty) {
    var raw = field.value.trim();
    return raw === '' ? whenEmpty : parseInt(raw, 10);
  }

  function buildPanel() {
    var set = readRules();
    var labelStyle = 'margin:12px 0 4px;color:#555;';
    var fieldStyle = 'width:100%;box-sizing:border-box;padding:6px 8px;border:1px solid #ddd;border-radius:4px;';

    var close = make('button', {
      id: 'talvenor-ar-close',
      type: 'button',
      text: '×',
      style: 'position:absolute;top:8px;right:8px;border:none;background-color:transparent;font-size:20px;cursor:pointer;color:#111;',
    });
    var defaultField = make('input', {
      id: 'talvenor-ar-default',
      type: 'text',
      placeholder: '未匹配时回复',
      style: fieldStyle,
    });
    defaultField.value = asText(set.default);
    var startField = hourField('talvenor-ar-wstart', '起 9', set.workStart);
    var endField = hourField('talvenor-ar-wend', '止 18', set.workEnd);
    var rows = make('div', { id: 'talvenor-ar-rules' });
    var add = make('button', {
      id: 'talvenor-ar-add',
      type: 'button',
      text: '+ 添加规则',
      style: 'margin-top:4px;padding:4px 10px;border:1px dashed #3B82F6;background-color:#fff;color:#3B82F6;border-radius:4px;cursor:pointer;',
    });
    var enabled = make('input', { id: 'talvenor-ar-enabled', type: 'checkbox' });
    enabled.checked = set.enabled === true;
    var save = make('button', {
      id: 'talvenor-ar-save',
      type: 'button',
      text: '保存',
      style: 'width:100%;margin-top:12px;padding:8px;background-color:#25D366;color:#fff;border:none;border-radius:6px;cursor:pointer;',
    });

    var panel = make('div', {
      id: 'talvenor-ar-panel',
      style:
        'position:fixed;top:0;right:0;width:380px;height:100vh;background-color:#fff;color:#111;' +
        'box-shadow:-4px 0 16px rgba(0,0,0,0.15);z-index:9999;padding:16px;overflow-y:auto;' +
        'box-sizing:border-box;font-size:13px;',
    }, [
      close,
      make('h3', { text: '自动回复规则', style: 'margin:0 0 8px;font-size:16px;' }),
      make('div', { text: '默认兜底回复', style: labelStyle }),
      defaultField,
      make('div', { text: '工作时段（24h，留空=全天）', style: labelStyle }),
      make('div', { style: 'display:flex;gap:6px;align-items:center;' }, [
        startField,
        make('span', { text: '-' }),
        endField,
      ]),
      make('h4', { text: '规则列表', style: 'margin:16px 0 6px;font-size:14px;' }),
      rows,
      add,
      make('hr', { style: 'margin:16px 0;border:none;border-top:1px solid #eee;' }),
      make('label', { style: 'cursor:pointer;' }, [enabled, document.createTextNode(' 启用自动回复')]),
      save,
    ]);

    close.addEventListener('click', function () {
      panel.remove();
    });
    add.addEventListener('click', function () {
      var current = readRules();
      ruleListOf(current).push({ keyword: '', reply: '' });
      writeRules(current);
      renderRows(rows);
    });
    save.addEventListener('click', function () {
      var current = readRules();
      current.default = defaultField.value;
      current.workStart = hourValue(startField, 0);
      current.workEnd = hourValue(endField, 24);
      current.enabled = enabled.checked;
      // Only a write that took place is confirmed.
      if (writeRules(current)) window.alert('已保存');
    });

    renderRows(rows);
    return panel;
  }

  function openPanel() {
    var panel = document.getElementById('talvenor-ar-panel');
    if (!panel) {
      panel = buildPanel();
      document.body.appendChild(panel);
    }
    panel.style.display = 'block';
  }

  function addButton() {
    if (document.getElementById('talvenor-ar-btn')) return;
    var header = document.querySelector('header');
    if (!header) return;
    var button = make('button', {
      id: 'talvenor-ar-btn',
      type: 'button',
      text: '🤖 自动回复',
      style: 'background-color:#3B82F6;color:#fff;font-size:13px;border:none;border-radius:6px;padding:4px 10px;margin-left:12px;cursor:pointer;',
    });
    button.addEventListener('click', openPanel);
    header.appendChild(button);
  }

  var poll = setInterval(function () {
    var app = document.getElementById('app');
    if (!app || app.children.length === 0) return;
    clearInterval(poll);
    setTimeout(function () {
      addButton();
      startWatcher();
    }, 2000);
  }, 300);
})();
