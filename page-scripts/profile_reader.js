(function () {
  'use strict';

  // A run after the first in a document only ticks.
  try {
    if (window.__TALV_PROFILE_WATCH__) {
      try {
        if (window.__TALV_PROFILE_TICK__) window.__TALV_PROFILE_TICK__();
      } catch (e) {
        // The record stays as it was.
      }
      return;
    }
  } catch (e) {
    return;
  }

  var SHORT_LINK = 't.me';
  var MAX_UNITS = 64;
  var TICK_MS = 2000;
  var DEBOUNCE_MS = 300;
  var JUNK = [
    'telegram', 'whatsapp', 'weibo', 'settings', '设置', 'chats', '消息', 'menu', '菜单', 'edit', '编辑',
    'saved messages', '收藏夹', 'contacts', '联系人', 'calls', '通话', 'last seen', 'online', '今日', '昨天',
    'typing', 'general', 'privacy', '通知', 'notifications', 'data and storage', 'stickers', 'devices',
    'folders', 'premium'
  ];
  var STATUS_WORDS = ['last seen', '上次在线', 'online', '在线', '刚刚', 'ago', 'a minute', 'minutes', 'hour', '昨天', '今天'];
  var NOT_A_NAME = ['last seen', '上次在线', 'online', 'ago', 'settings', '设置'];
  var NAME_DESCENDANTS =
    'h1,h2,h3,[class*="title"],[class*="Title"],[class*="fullName"],[class*="FullName"],[class*="name"],[class*="Name"]';

  var TELEGRAM_NICKNAME = [
    '[class*="settings"] [class*="fullName"]',
    '[class*="Settings"] [class*="fullName"]',
    '[class*="ProfileInfo"] [class*="fullName"]',
    '[class*="profileInfo"] [class*="fullName"]',
    '[class*="fullName"]',
    '[class*="FullName"]',
    '[class*="ProfileInfo"] [class*="title"]',
    '[class*="ChatInfo"] [class*="title"]',
    '[class*="personalChat"] [class*="title"]',
    '.ProfileInfo .fullName',
    '.settings-content .fullName'
  ];
  var TELEGRAM_USERNAME = [
    '[class*="ProfileInfo"] [class*="username"]',
    '[class*="username"]',
    'a[href*="' + SHORT_LINK + '/"]'
  ];
  var WHATSAPP_NICKNAME = [
    '[data-testid="drawer-left"] header span[dir="auto"]',
    '[data-testid="chatlist-header"] span[dir="auto"]',
    '#side header span[dir="auto"]',
    'header span[title]',
    '[data-testid="default-user"]'
  ];
  var WEIBO_NICKNAME = [
    '.gn_name',
    '.ProfileHeader_name',
    '[class*="ProfileHeader"] [class*="name"]',
    '.woo-box-flex .woo-font',
    'a[aria-label]'
  ];
  var GENERIC_NICKNAME = ['h1', 'h2', '[class*="profile"] [class*="name"]'];

  // Captured before the page's own scripts can replace them.
  var later = window.setTimeout.bind(window);
  var cancel = window.clearTimeout.bind(window);
  var every = window.setInterval.bind(window);
  var Observer = window.MutationObserver;

  function containsAny(text, words) {
    for (var i = 0; i < words.length; i++) {
      if (text.indexOf(words[i]) !== -1) return true;
    }
    return false;
  }

  function clean(value) {
    if (value === undefined || value === null || value === '') return null;
    var text = String(value).replace(/\s+/g, ' ').trim();
    if (!text) return null;
    if (text.length > MAX_UNITS) {
      // Never leave half of a surrogate pair behind.
      var cut = MAX_UNITS;
      var last = text.charCodeAt(cut - 1);
      if (last >= 0xd800 && last <= 0xdbff) cut -= 1;
      text = text.slice(0, cut);
    }
    var lower = text.toLowerCase();
    if (JUNK.indexOf(lower) !== -1) return null;
    if (lower.indexOf('http://') === 0 || lower.indexOf('https://') === 0) return null;
    return text;
  }

  function elementText(el) {
    if (!el) return null;
    var text = el.getAttribute('title');
    if (!text) {
      text = el.textContent;
      if (!text) text = el.innerText;
    }
    var childCount = el.children.length;
    if (childCount >= 1 && childCount <= 3) {
      // A container's own words, not its nested labels.
      var own = [];
      for (var node = el.firstChild; node; node = node.nextSibling) {
        if (node.nodeType === 3) own.push(node.data);
      }
      var joined = own.join(' ');
      if (joined.trim()) text = joined;
    }
    return clean(text);
  }

  function queryAll(root, selector) {
    try {
      return root.querySelectorAll(selector);
    } catch (e) {
      return [];
    }
  }

  function firstMatch(selectors) {
    for (var i = 0; i < selectors.length; i++) {
      var found = queryAll(document, selectors[i]);
      for (var j = 0; j < found.length; j++) {
        var text = elementText(found[j]);
        if (text) return text;
      }
    }
    return null;
  }

  function acceptableName(text, status) {
    return text && text !== status && !containsAny(text.toLowerCase(), NOT_A_NAME);
  }

  // A name next to a presence line such as "last seen recently".
  function statusLineName() {
    var all = queryAll(document, 'span,div,p,h2,h3');
    for (var i = 0; i < all.length; i++) {
      var el = all[i];
      if (el.children.length > 3) continue;
      var status = (el.textContent || '').trim();
      if (!status || status.length > 56) continue;
      if (!containsAny(status.toLowerCase(), STATUS_WORDS)) continue;
      if ((status.indexOf('last seen') !== -1 || status.indexOf('上次在线') !== -1) && status.length < 8) continue;
      var parent = el.parentElement;
      if (!parent) continue;
      var cleanedStatus = clean(status);
      var candidates = [el.previousElementSibling, parent.previousElementSibling];
      Array.prototype.push.apply(candidates, queryAll(parent, NAME_DESCENDANTS));
      Array.prototype.push.apply(candidates, parent.children);
      for (var j = 0; j < candidates.length; j++) {
        var text = elementText(candidates[j]);
        if (acceptableName(text, cleanedStatus)) return text;
      }
    }
    return null;
  }

  function telegramHeadingName() {
    var headings = queryAll(document, 'h2,h3');
    for (var i = 0; i < headings.length; i++) {
      var text = elementText(headings[i]);
      if (!text) continue;
      var box = headings[i].closest('[class*="settings"],[class*="Settings"],[class*="Profile"],#RightColumn,#MiddleColumn');
      if (!box) continue;
      var head = (box.textContent || '').slice(0, 400);
      if (containsAny(head, ['last seen', '上次在线', 'online', '@'])) return text;
    }
    return null;
  }

  function telegramUsername(raw) {
    if (!raw) return null;
    var text = raw.charAt(0) === '@' ? raw.slice(1) : raw;
    var marker = SHORT_LINK + '/';
    var at = text.lastIndexOf(marker);
    if (at !== -1) {
      text = text.slice(at + marker.length);
      var end = text.search(/[/?#]/);
      if (end !== -1) text = text.slice(0, end);
      if (!text) return null;
    }
    return clean(text);
  }

  function isTelegramHost(host) {
    // The short-link domain as a whole host or a dot-suffix (www.t.me), not any host that merely
    // contains its letters, such as chat.meet.example.
    return host.indexOf('telegram') !== -1 || host === SHORT_LINK || host.slice(-SHORT_LINK.length - 1) === '.' + SHORT_LINK;
  }

  function readProfile() {
    var host = String(location.hostname || '').toLowerCase();
    if (isTelegramHost(host)) {
      return {
        source: 'telegram',
        nickname: firstMatch(TELEGRAM_NICKNAME) || statusLineName() || telegramHeadingName(),
        username: telegramUsername(firstMatch(TELEGRAM_USERNAME))
      };
    }
    if (host.indexOf('whatsapp') !== -1) return { source: 'whatsapp', nickname: firstMatch(WHATSAPP_NICKNAME), username: null };
    if (host.indexOf('weibo') !== -1) return { source: 'weibo', nickname: firstMatch(WEIBO_NICKNAME), username: null };
    return { source: 'generic', nickname: statusLineName() || firstMatch(GENERIC_NICKNAME), username: null };
  }

  function kept(found, previous) {
    if (found) return found;
    if (previous) return previous;
    return null;
  }

  function tick() {
    try {
      var found = readProfile();
      var previous = window.__TALV_PROFILE__;
      if (!previous || typeof previous !== 'object') previous = {};
      window.__TALV_PROFILE__ = {
        nickname: kept(found.nickname, previous.nickname),
        username: kept(found.username, previous.username),
        source: found.source,
        updatedAt: Date.now()
      };
    } catch (e) {
      // The record stays as it was.
    }
  }

  try {
    window.__TALV_PROFILE_WATCH__ = true;
    window.__TALV_PROFILE__ = { nickname: null, username: null, source: null, updatedAt: 0 };
    window.__TALV_PROFILE_TICK__ = tick;
    tick();
    every(tick, TICK_MS);
  } catch (e) {
    // A page that locked our globals gets no record.
  }
  try {
    new Observer(function () {
      try {
        cancel(window.__TALV_PROFILE_MO__);
        window.__TALV_PROFILE_MO__ = later(tick, DEBOUNCE_MS);
      } catch (e) {
        // The periodic tick still runs.
      }
    }).observe(document.documentElement, { childList: true, characterData: true, subtree: true });
  } catch (e) {
    // No root element yet: the periodic tick alone keeps the record current.
  }
})();
