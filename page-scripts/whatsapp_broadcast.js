(function () {
  'use strict';

  var NOT_READY = 'WhatsApp 内部模块未就绪';
  var SEND_LABEL = '开始群发';
  var BUSY_LABEL = '发送中…';

  function make(tag, props) {
    var node = document.createElement(tag);
    Object.keys(props || {}).forEach(function (key) {
      if (key === 'style') node.style.cssText = props.style;
      else if (key === 'text') node.textContent = props.text;
      else node.setAttribute(key, props[key]);
    });
    return node;
  }

  function recipientsOf(text) {
    return text
      .trim()
      .split('\n')
      .map(function (line) {
        return line.trim();
      })
      .filter(function (line) {
        return line !== '';
      });
  }

  function pause(ms) {
    return new Promise(function (resolve) {
      setTimeout(resolve, ms);
    });
  }

  // Settles as the store's send does; anything else on the way (no store, a missing member,
  // a call that throws or answers something other than a promise) is a failure.
  async function sendOne(recipient, text) {
    var store = window.Store;
    if (!store || !store.Chat) throw new Error(NOT_READY);
    var chat = store.Chat.get(recipient);
    var pending = chat
      ? store.Msg.sendTextMessage(chat, text)
      : store.Wap.sendTextMessage(recipient + '@c.us', text);
    if (!pending || typeof pending.then !== 'function') throw new Error('send gave no promise');
    await pending;
  }

  async function bulkSend(recipients, text, onProgress) {
    var sent = 0;
    var failed = 0;
    var total = recipients.length;
    for (var i = 0; i < total; i += 1) {
      try {
        await sendOne(recipients[i], text);
        sent += 1;
      } catch (e) {
        // Not retried and not reported: it only counts.
        failed += 1;
      }
      onProgress({ sent: sent, failed: failed, total: total, current: i + 1 });
      if (i < total - 1) await pause(5000 + Math.floor(Math.random() * 10000));
    }
    return { sent: sent, failed: failed, total: total };
  }

  function buildPanel() {
    var labelStyle = 'margin:12px 0 4px;color:#555;';
    var areaStyle =
      'width:100%;box-sizing:border-box;padding:6px 8px;border:1px solid #ddd;border-radius:4px;' +
      'font-family:inherit;font-size:13px;resize:vertical;';
    var close = make('button', {
      id: 'talvenor-bc-close',
      type: 'button',
      text: '×',
      style: 'position:absolute;top:8px;right:8px;border:none;background-color:transparent;font-size:20px;cursor:pointer;color:#111;',
    });
    var targets = make('textarea', {
      id: 'talvenor-bc-targets',
      rows: '6',
      placeholder: '8613800138000\n8613900139000',
      style: areaStyle,
    });
    var message = make('textarea', {
      id: 'talvenor-bc-text',
      rows: '4',
      placeholder: 'Hello, this is a broadcast test.',
      style: areaStyle,
    });
    var send = make('button', {
      id: 'talvenor-bc-send',
      type: 'button',
      text: SEND_LABEL,
      style: 'width:100%;margin-top:12px;padding:8px;background-color:#25D366;color:#fff;border:none;border-radius:6px;cursor:pointer;',
    });
    var progress = make('div', { id: 'talvenor-bc-progress', style: 'margin-top:8px;color:#666;font-size:12px;' });

    var panel = make('div', {
      id: 'talvenor-broadcast-panel',
      style:
        'position:fixed;top:0;right:0;width:340px;height:100vh;background-color:#fff;color:#111;' +
        'box-shadow:-4px 0 16px rgba(0,0,0,0.15);z-index:9999;padding:16px;overflow-y:auto;' +
        'box-sizing:border-box;font-size:13px;',
    });
    panel.appendChild(close);
    panel.appendChild(make('h3', { text: '群发助手', style: 'margin:0 0 8px;font-size:16px;' }));
    panel.appendChild(make('div', { text: '收件人（每行一个号码或 JID）', style: labelStyle }));
    panel.appendChild(targets);
    panel.appendChild(make('div', { text: '文案', style: labelStyle }));
    panel.appendChild(message);
    panel.appendChild(send);
    panel.appendChild(progress);

    close.addEventListener('click', function () {
      // A run in progress goes on; only its view goes away.
      panel.remove();
    });
    send.addEventListener('click', function () {
      if (send.disabled) return;
      var targetText = targets.value.trim();
      var text = message.value.trim();
      if (!targetText || !text) {
        window.alert('请填入收件人和文案');
        return;
      }
      var recipients = recipientsOf(targetText);
      send.disabled = true;
      send.textContent = BUSY_LABEL;
      bulkSend(recipients, text, function (p) {
        progress.textContent = '进度：' + p.current + '/' + p.total + ' · 成功 ' + p.sent + ' · 失败 ' + p.failed;
      })
        .then(
          function (result) {
            progress.textContent = '完成：成功 ' + result.sent + ' · 失败 ' + result.failed;
          },
          function (e) {
            progress.textContent = '出错：' + ((e && e.message) || String(e));
          }
        )
        .then(function () {
          send.disabled = false;
          send.textContent = SEND_LABEL;
        });
    });
    return panel;
  }

  function openPanel() {
    var panel = document.getElementById('talvenor-broadcast-panel');
    if (!panel) {
      panel = buildPanel();
      document.body.appendChild(panel);
    }
    panel.style.display = 'block';
  }

  function addButton() {
    if (document.getElementById('talvenor-broadcast-btn')) return;
    var header = document.querySelector('header');
    if (!header) return;
    var button = make('button', {
      id: 'talvenor-broadcast-btn',
      type: 'button',
      text: '📡 群发',
      style: 'background-color:#25D366;color:#fff;font-size:13px;border:none;border-radius:6px;padding:4px 10px;margin-left:12px;cursor:pointer;',
    });
    button.addEventListener('click', openPanel);
    header.appendChild(button);
  }

  var poll = setInterval(function () {
    var app = document.getElementById('app');
    if (!app || app.children.length === 0) return;
    clearInterval(poll);
    setTimeout(addButton, 1500);
  }, 300);
})();
