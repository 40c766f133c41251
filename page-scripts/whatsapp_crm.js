(function () {
  'use strict';

  var STORAGE_KEY = 'talvenor_crm_data';
  var BAR_ID = 'talvenor-crm-bar';
  var PANEL_SELECTOR = "[data-testid='conversation-panel-wrapper']";
  var PALETTE = ['#25D366', '#3B82F6', '#F59E0B', '#EF4444', '#8B5CF6'];
  var hasOwn = Object.prototype.hasOwnProperty;

  function isRecord(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function asText(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  // Anything but a stored JSON object reads as no data at all; the next write replaces it.
  function readData() {
    var parsed = null;
    try {
      parsed = JSON.parse(window.localStorage.getItem(STORAGE_KEY) || '{}');
    } catch (e) {
      parsed = null;
    }
    return isRecord(parsed) ? parsed : {};
  }

  function writeData(data) {
    try {
      window.localStorage.setItem(STORAGE_KEY, JSON.stringify(data));
    } catch (e) {
      // Storage full or blocked: what was stored before stays as it was.
    }
  }

  function newRecord() {
    return { note: '', tags: [], lastFollow: null };
  }

  // Chat ids come from the address; "__proto__" or "constructor" must not reach inherited members.
  function storedRecord(data, chatId) {
    if (!hasOwn.call(data, chatId)) return null;
    return isRecord(data[chatId]) ? data[chatId] : null;
  }

  function recordFor(data, chatId) {
    var record = storedRecord(data, chatId);
    if (record) return record;
    record = newRecord();
    Object.defineProperty(data, chatId, { value: record, writable: true, enumerable: true, configurable: true });
    return record;
  }

  function tagsOf(record) {
    if (!Array.isArray(record.tags)) return [];
    return record.tags.filter(isRecord).map(function (tag) {
      return { text: asText(tag.text), color: asText(tag.color) };
    });
  }

  function followText(time) {
    if (typeof time !== 'number' || !isFinite(time)) return '';
    return '上次：' + new Date(time).toLocaleString();
  }

  // "chat=" only as a whole key (at the fragment's start or after "?" or "&"), so "groupchat=" names
  // no chat; its value verbatim, and only while a conversation is open.
  function currentChatId() {
    if (!document.querySelector(PANEL_SELECTOR)) return null;
    var match = /(?:^#|[?&])chat=([^&]*)/.exec(window.location.hash);
    return match && match[1] ? match[1] : null;
  }

  function make(tag, props) {
    var node = document.createElement(tag);
    Object.keys(props || {}).forEach(function (key) {
      if (key === 'style') node.style.cssText = props.style;
      else if (key === 'text') node.textContent = props.text;
      else node.setAttribute(key, props[key]);
    });
    return node;
  }

  // Changes made by a bar itself (chips, follow-up text, the bar being put in place) are no follow-up.
  function isBarChange(mutation) {
    var target = mutation.target;
    if (target.nodeType === 1 && target.closest('#' + BAR_ID)) return true;
    var nodes = Array.prototype.slice.call(mutation.addedNodes).concat(Array.prototype.slice.call(mutation.removedNodes));
    return nodes.length > 0 && nodes.every(function (node) {
      return node.nodeType === 1 && node.id === BAR_ID;
    });
  }

  function watchFollowUps(chatId, followLine) {
    var panel = document.querySelector(PANEL_SELECTOR);
    if (!panel) return;
    new MutationObserver(function (mutations) {
      if (mutations.every(isBarChange)) return;
      var data = readData();
      var record = storedRecord(data, chatId);
      if (!record) return;
      record.lastFollow = Date.now();
      writeData(data);
      followLine.textContent = followText(record.lastFollow);
    }).observe(panel, { childList: true, subtree: true });
  }

  function buildBar(chatId, record) {
    var tags = record ? tagsOf(record) : [];
    var bar = make('div', {
      id: BAR_ID,
      style:
        'display:flex;gap:8px;align-items:center;padding:4px 12px;background-color:rgba(37,211,102,0.08);' +
        'border-bottom:1px solid #eee;font-size:12px;color:#111;width:100%;box-sizing:border-box;',
    });
    var note = make('input', {
      id: 'talvenor-crm-note',
      type: 'text',
      placeholder: '联系人备注…',
      style: 'flex:1;min-width:0;padding:2px 6px;border:1px solid #ddd;border-radius:4px;font-size:12px;',
    });
    note.value = record ? asText(record.note) : '';
    var chips = make('div', { id: 'talvenor-crm-tags', style: 'display:flex;gap:4px;flex-wrap:wrap;' });
    var addTag = make('button', {
      id: 'talvenor-crm-add-tag',
      type: 'button',
      text: '+ 标签',
      style: 'background-color:#25D366;color:#fff;border:none;border-radius:4px;padding:2px 8px;font-size:12px;cursor:pointer;',
    });
    var follow = make('span', {
      id: 'talvenor-crm-follow',
      text: record ? followText(record.lastFollow) : '',
      style: 'color:#666;font-size:11px;white-space:nowrap;',
    });

    function storeTags() {
      var data = readData();
      recordFor(data, chatId).tags = tags.slice();
      writeData(data);
      renderChips();
    }

    function renderChips() {
      chips.textContent = '';
      tags.forEach(function (tag, index) {
        var chip = make('span', {
          title: '点击删除',
          text: tag.text,
          style: 'background-color:' + tag.color + ';color:#fff;font-size:11px;padding:1px 8px;border-radius:10px;cursor:pointer;',
        });
        chip.addEventListener('click', function () {
          tags.splice(index, 1);
          storeTags();
        });
        chips.appendChild(chip);
      });
    }

    note.addEventListener('change', function () {
      var data = readData();
      recordFor(data, chatId).note = note.value;
      writeData(data);
    });
    // The question is the program's own dialog: only the operator's own click asks it, never the
    // page's click() on our button.
    addTag.addEventListener('click', function (event) {
      if (!event.isTrusted) return;
      var answer = window.prompt('标签文本：');
      if (answer === null || answer === undefined || answer === '') return;
      tags.push({ text: String(answer), color: PALETTE[tags.length % PALETTE.length] });
      storeTags();
    });

    bar.appendChild(make('span', { text: 'CRM', style: 'font-weight:bold;color:#075E54;' }));
    bar.appendChild(note);
    bar.appendChild(chips);
    bar.appendChild(addTag);
    bar.appendChild(follow);
    return { bar: bar, renderChips: renderChips, follow: follow };
  }

  function injectBar() {
    var chatId = currentChatId();
    if (chatId === null) return;
    var header = document.querySelector('header');
    if (!header || !header.parentNode) return;
    var next = header.nextElementSibling;
    if (next && next.id === BAR_ID) return;
    var built = buildBar(chatId, storedRecord(readData(), chatId));
    header.parentNode.insertBefore(built.bar, header.nextSibling);
    built.renderChips();
    watchFollowUps(chatId, built.follow);
  }

  var poll = setInterval(function () {
    var app = document.getElementById('app');
    if (!app || app.children.length === 0) return;
    clearInterval(poll);
    setTimeout(function () {
      injectBar();
      new MutationObserver(injectBar).observe(document.getElementById('app') || app, { childList: true, subtree: true });
    }, 2000);
  }, 300);
})();
