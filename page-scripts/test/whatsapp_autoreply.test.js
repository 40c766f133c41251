import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, fixture, localTime, commitField, click } from './whatsapp_support/page.js';
import { addMessages, setChatId } from './whatsapp_support/chat.js';
import { installFakeStore } from './fixtures/whatsapp/fake_store.js';

const KEY = 'talvenor_autoreply_rules';
const CHAT = '8613800138000@c.us';
const READY_MS = 300 + 2000;
// Longest reply pause: 800 + r * 1500 with r just under 1.
const REPLY_WINDOW_MS = 2300;

function ruleSet(set) {
  return { [KEY]: JSON.stringify(set) };
}

async function readyPage(opts = {}) {
  const page = openPage({ script: 'whatsapp_autoreply', html: fixture('chat.html'), ...opts });
  await page.clock.tickAsync(READY_MS);
  const store = opts.noStore ? null : installFakeStore(page.window, { chats: [CHAT], ...opts.store });
  return { page, store };
}

async function incoming(page, messages) {
  addMessages(page, messages);
  await page.settle();
  await page.clock.tickAsync(REPLY_WINDOW_MS);
}

function logLines(page, prefix) {
  return page.consoleLines.filter((l) => l.level === 'error' && l.args[0] === prefix);
}

// A failed send; an invalid pattern and a failed write have texts of their own.
const failLines = (page) => logLines(page, '[自动回复] 失败:');
const patternLines = (page) => logLines(page, '[自动回复] 关键词不是有效的正则表达式:');
const writeLines = (page) => logLines(page, '[自动回复] 规则未能保存:');

function openPanel(page) {
  click(page, page.$('#talvenor-ar-btn'));
  return page.$('#talvenor-ar-panel');
}

describe('start-up', () => {
  test('the header button comes 2000 ms after #app has content, once', async () => {
    const page = openPage({ script: 'whatsapp_autoreply', html: fixture('chat.html') });
    await page.clock.tickAsync(READY_MS - 1);
    assert.equal(page.$('#talvenor-ar-btn'), null);
    await page.clock.tickAsync(1);
    const btn = page.$('#talvenor-ar-btn');
    assert.equal(btn.textContent, '🤖 自动回复');
    assert.equal(btn.parentElement, page.$('header'));
    await page.clock.tickAsync(60000);
    assert.equal(page.$$('#talvenor-ar-btn').length, 1);
    page.close();
  });

  test('an empty #app keeps the script polling until it fills', async () => {
    const page = openPage({
      script: 'whatsapp_autoreply',
      html: '<!doctype html><body><div id="app"></div></body>',
    });
    await page.clock.tickAsync(10000);
    page.$('#app').innerHTML = '<header></header>';
    await page.clock.tickAsync(299 + 2000);
    assert.ok(page.$('#talvenor-ar-btn'));
    page.close();
  });

  test('a header that turns up after the start never gets the button', async () => {
    const page = openPage({
      script: 'whatsapp_autoreply',
      html: '<!doctype html><body><div id="app"><div></div></div></body>',
    });
    await page.clock.tickAsync(READY_MS);
    page.$('#app').appendChild(page.document.createElement('header'));
    await page.clock.tickAsync(60000);
    assert.equal(page.$('#talvenor-ar-btn'), null);
    page.close();
  });
});

describe('panel', () => {
  test('shows the stored set, 0 as 0 and absent hours as empty, texts never as markup', async () => {
    const { page } = await readyPage({
      storage: ruleSet({
        default: 'hi <b>there</b>',
        workStart: 0,
        enabled: true,
        rules: [{ keyword: '<img src=x onerror="window.pwned=1">', reply: 'r1' }, { reply: 'only reply' }],
      }),
    });
    const panel = openPanel(page);
    assert.equal(panel.parentElement, page.document.body);
    assert.equal(panel.style.width, '380px');
    assert.equal(panel.style.zIndex, '9999');
    assert.equal(page.$('#talvenor-ar-default').value, 'hi <b>there</b>');
    assert.equal(page.$('#talvenor-ar-wstart').value, '0');
    assert.equal(page.$('#talvenor-ar-wend').value, '');
    assert.equal(page.$('#talvenor-ar-enabled').checked, true);
    const fields = page.$$('#talvenor-ar-rules input');
    assert.deepEqual(
      fields.map((f) => [f.dataset.idx, f.dataset.field, f.value]),
      [
        ['0', 'keyword', '<img src=x onerror="window.pwned=1">'],
        ['0', 'reply', 'r1'],
        ['1', 'keyword', ''],
        ['1', 'reply', 'only reply'],
      ],
    );
    assert.equal(page.$('#talvenor-ar-rules img'), null);
    assert.equal(page.window.pwned, undefined);
    assert.equal(fields[0].placeholder, '关键词');
    assert.equal(fields[1].placeholder, '回复文案');
    page.close();
  });

  test('save stores the fields: empty start as 0, empty end as 24, integer part of hours', async () => {
    const cases = [
      { start: '', end: '', want: { workStart: 0, workEnd: 24 } },
      { start: '9', end: '', want: { workStart: 9, workEnd: 24 } },
      { start: '9.7', end: '18', want: { workStart: 9, workEnd: 18 } },
      { start: '0', end: '0', want: { workStart: 0, workEnd: 0 } },
    ];
    for (const c of cases) {
      const { page } = await readyPage({ storage: ruleSet({ rules: [{ keyword: 'k', reply: 'r' }] }) });
      openPanel(page);
      page.$('#talvenor-ar-default').value = 'fallback';
      page.$('#talvenor-ar-wstart').value = c.start;
      page.$('#talvenor-ar-wend').value = c.end;
      page.$('#talvenor-ar-enabled').checked = true;
      click(page, page.$('#talvenor-ar-save'));
      assert.deepEqual(JSON.parse(page.storage(KEY)), {
        rules: [{ keyword: 'k', reply: 'r' }],
        default: 'fallback',
        ...c.want,
        enabled: true,
      }, JSON.stringify(c));
      assert.deepEqual(page.alerts, ['已保存']);
      page.close();
    }
  });

  test('closing drops unsaved default, hours and switch but keeps committed rule edits', async () => {
    const { page } = await readyPage({ storage: ruleSet({ default: 'old', rules: [{ keyword: 'a', reply: 'b' }] }) });
    openPanel(page);
    page.$('#talvenor-ar-default').value = 'new';
    page.$('#talvenor-ar-wstart').value = '8';
    page.$('#talvenor-ar-enabled').checked = true;
    commitField(page, page.$$('#talvenor-ar-rules input')[1], 'edited reply');
    click(page, page.$('#talvenor-ar-close'));
    assert.equal(page.$('#talvenor-ar-panel'), null);

    openPanel(page);
    assert.equal(page.$('#talvenor-ar-default').value, 'old');
    assert.equal(page.$('#talvenor-ar-wstart').value, '');
    assert.equal(page.$('#talvenor-ar-enabled').checked, false);
    assert.equal(page.$$('#talvenor-ar-rules input')[1].value, 'edited reply');
    assert.deepEqual(JSON.parse(page.storage(KEY)), { default: 'old', rules: [{ keyword: 'a', reply: 'edited reply' }] });
    page.close();
  });

  test('add appends an empty rule; deleting the second of three re-indexes the rest', async () => {
    const { page } = await readyPage();
    openPanel(page);
    for (let i = 0; i < 3; i += 1) click(page, page.$('#talvenor-ar-add'));
    assert.deepEqual(JSON.parse(page.storage(KEY)).rules, [
      { keyword: '', reply: '' },
      { keyword: '', reply: '' },
      { keyword: '', reply: '' },
    ]);
    ['one', 'two', 'three'].forEach((word, i) => {
      commitField(page, page.$(`#talvenor-ar-rules input[data-idx="${i}"][data-field="keyword"]`), word);
    });
    click(page, page.$$('#talvenor-ar-rules button')[1]);
    const fields = page.$$('#talvenor-ar-rules input[data-field="keyword"]');
    assert.deepEqual(fields.map((f) => [f.dataset.idx, f.value]), [['0', 'one'], ['1', 'three']]);
    assert.deepEqual(page.$$('#talvenor-ar-rules button').map((b) => b.dataset.idx), ['0', '1']);
    assert.deepEqual(JSON.parse(page.storage(KEY)).rules.map((r) => r.keyword), ['one', 'three']);
    // The re-indexed field edits the rule that now sits at its index.
    commitField(page, page.$('#talvenor-ar-rules input[data-idx="1"][data-field="reply"]'), 'r3');
    assert.deepEqual(JSON.parse(page.storage(KEY)).rules[1], { keyword: 'three', reply: 'r3' });
    page.close();
  });

  test('a field edit for a rule gone from storage recreates it with empty texts', async () => {
    const { page } = await readyPage({ storage: ruleSet({ rules: [{ keyword: 'a', reply: 'b' }, { keyword: 'c', reply: 'd' }] }) });
    openPanel(page);
    page.window.localStorage.removeItem(KEY);
    commitField(page, page.$('#talvenor-ar-rules input[data-idx="1"][data-field="reply"]'), 'x');
    assert.deepEqual(JSON.parse(page.storage(KEY)), {
      rules: [{ keyword: '', reply: '' }, { keyword: '', reply: 'x' }],
    });
    page.close();
  });

  test('opening twice shows the one panel', async () => {
    const { page } = await readyPage();
    openPanel(page);
    page.$('#talvenor-ar-panel').style.display = 'none';
    openPanel(page);
    assert.equal(page.$$('#talvenor-ar-panel').length, 1);
    assert.equal(page.$('#talvenor-ar-panel').style.display, 'block');
    page.close();
  });
});

describe('choosing the reply', () => {
  const cases = [
    { name: 'lower-case keyword inside a capitalised message', rules: [{ keyword: 'price', reply: 'P' }], text: 'WHAT IS THE PRICE TODAY', want: 'P' },
    { name: 'pattern syntax: "." is any character', rules: [{ keyword: 'a.c', reply: 'D' }], text: 'xxaZcxx', want: 'D' },
    { name: 'regex alternatives', rules: [{ keyword: '^(hi|hello)\\b', reply: 'H' }], text: 'Hello there', want: 'H' },
    { name: 'first matching rule wins', rules: [{ keyword: 'x', reply: 'first' }, { keyword: 'x', reply: 'second' }], text: 'x', want: 'first' },
    { name: 'empty keyword is skipped', rules: [{ keyword: '', reply: 'never' }, { keyword: 'y', reply: 'Y' }], text: 'y', want: 'Y' },
    { name: 'empty reply is skipped', rules: [{ keyword: 'y', reply: '' }], def: 'D', text: 'y', want: 'D' },
    { name: 'no match falls back to the default', rules: [{ keyword: 'zzz', reply: 'Z' }], def: 'D', text: 'hello', want: 'D' },
    { name: 'no match and no default: no reply', rules: [{ keyword: 'zzz', reply: 'Z' }], text: 'hello', want: null },
    { name: 'no rules: the default', rules: undefined, def: 'D', text: 'anything', want: 'D' },
    { name: 'no rules, no default: nothing', rules: [], text: 'anything', want: null },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const { page, store } = await readyPage({
        storage: ruleSet({ enabled: true, rules: c.rules, default: c.def }),
      });
      await incoming(page, [c.text]);
      assert.deepEqual(store.sends.map((s) => s.text), c.want === null ? [] : [c.want]);
      if (c.want !== null) assert.equal(store.sends[0].target, CHAT);
      page.close();
    });
  }
});

describe('working hours', () => {
  const cases = [
    { start: 9, end: 18, hour: 9, reply: true },
    { start: 9, end: 18, hour: 17, reply: true },
    { start: 9, end: 18, hour: 18, reply: false },
    { start: 9, end: 18, hour: 8, reply: false },
    { start: 0, end: 18, hour: 23, reply: true },
    { start: 9, end: 0, hour: 3, reply: true },
    { start: undefined, end: 18, hour: 20, reply: true },
    { start: 9, end: 24, hour: 23, reply: true },
    { start: 9, end: 24, hour: 8, reply: false },
    { start: 22, end: 6, hour: 23, reply: false },
    { start: 22, end: 6, hour: 3, reply: false },
  ];
  for (const c of cases) {
    test(`${c.start}-${c.end} at ${c.hour}:30 ${c.reply ? 'answers' : 'stays silent'}`, async () => {
      const { page, store } = await readyPage({
        now: localTime(c.hour, 30),
        storage: ruleSet({ enabled: true, default: 'D', workStart: c.start, workEnd: c.end }),
      });
      await incoming(page, ['hello']);
      assert.equal(store.sends.length, c.reply ? 1 : 0);
      page.close();
    });
  }

  test('hours saved through the panel with an empty end run until midnight', async () => {
    const { page, store } = await readyPage({ now: localTime(23, 10), storage: ruleSet({ default: 'D' }) });
    openPanel(page);
    page.$('#talvenor-ar-wstart').value = '9';
    page.$('#talvenor-ar-enabled').checked = true;
    click(page, page.$('#talvenor-ar-save'));
    await incoming(page, ['late message']);
    assert.equal(store.sends.length, 1);
    page.close();
  });
});

describe('watching the conversation', () => {
  test('with auto-reply off, or outside hours, no message is even examined', async () => {
    for (const set of [
      { enabled: false, rules: [{ keyword: '(', reply: 'bad' }] },
      { rules: [{ keyword: '(', reply: 'bad' }] },
      { enabled: true, workStart: 22, workEnd: 6, rules: [{ keyword: '(', reply: 'bad' }] },
    ]) {
      const { page, store } = await readyPage({ storage: ruleSet(set) });
      await incoming(page, ['hello']);
      // An invalid pattern would have been reported had a message reached it.
      assert.deepEqual(failLines(page), []);
      assert.deepEqual(store.lookups, []);
      page.close();
    }
  });

  test('the pause is 800 + r * 1500 ms after the message (timers drop the fraction)', async () => {
    for (const [r, delay] of [[0, 800], [0.5, 1550], [0.999, 2298]]) {
      const { page, store } = await readyPage({ random: () => r, storage: ruleSet({ enabled: true, default: 'D' }) });
      const t0 = page.window.Date.now();
      addMessages(page, ['hi']);
      await page.settle();
      await page.clock.tickAsync(delay - 1);
      assert.equal(store.sends.length, 0, `r=${r}`);
      await page.clock.tickAsync(1);
      assert.equal(store.sends.length, 1, `r=${r}`);
      assert.equal(store.sends[0].at - t0, delay);
      page.close();
    }
  });

  test('one reply per chat per 30 s, counted from when it was scheduled', async () => {
    const { page, store } = await readyPage({ random: () => 0.9, storage: ruleSet({ enabled: true, default: 'D' }) });
    const t0 = page.window.Date.now();
    addMessages(page, ['first']);
    await page.settle();
    // Second message while the first reply is still pending.
    await page.clock.tickAsync(500);
    addMessages(page, ['second']);
    await page.settle();
    await page.clock.tickAsync(29999 - 500);
    addMessages(page, ['third, 29.999 s after']);
    await page.settle();
    assert.equal(store.sends.length, 1);
    await page.clock.tickAsync(1);
    assert.equal(page.window.Date.now() - t0, 30000);
    addMessages(page, ['fourth, 30 s after']);
    await page.settle();
    await page.clock.tickAsync(REPLY_WINDOW_MS);
    assert.equal(store.sends.length, 2);
    page.close();
  });

  test('each chat has its own cool-down, also for ids named like object members', async () => {
    const ids = ['__proto__', 'constructor', 'hasOwnProperty', CHAT];
    const { page, store } = await readyPage({ storage: ruleSet({ enabled: true, default: 'D' }), store: { chats: ids } });
    for (const id of ids) {
      setChatId(page, id);
      await incoming(page, ['a']);
      await incoming(page, ['b']);
    }
    assert.deepEqual(store.sends.map((s) => s.target), ids);
    assert.deepEqual(page.pageErrors, []);
    page.close();
  });

  test('own messages, empty texts and messages without a text element get nothing', async () => {
    const { page, store } = await readyPage({ storage: ruleSet({ enabled: true, default: 'D' }) });
    await incoming(page, [
      { text: 'mine', own: true },
      { text: '' },
      { text: 'no text element', withText: false },
    ]);
    assert.equal(store.sends.length, 0);
    await incoming(page, ['theirs']);
    assert.equal(store.sends.length, 1);
    page.close();
  });

  test('a missing or empty chat id skips the message', async () => {
    for (const id of [null, '']) {
      const { page, store } = await readyPage({ storage: ruleSet({ enabled: true, default: 'D' }) });
      setChatId(page, id);
      await incoming(page, ['hello']);
      assert.deepEqual(store.lookups, []);
      page.close();
    }
  });

  test('history drawn on opening a chat is answered once, subject to the cool-down', async () => {
    const { page, store } = await readyPage({ storage: ruleSet({ enabled: true, rules: [{ keyword: 'price', reply: 'P' }] }) });
    const history = page.document.createElement('div');
    history.innerHTML = [
      '<div data-testid="msg-container"><div data-testid="msg-out"><span data-testid="conversation-text">price?</span></div></div>',
      '<div data-testid="msg-container"><div><span data-testid="conversation-text">no match</span></div></div>',
      '<div data-testid="msg-container"><div><span data-testid="conversation-text">Price please</span></div></div>',
      '<div data-testid="msg-container"><div><span data-testid="conversation-text">price again</span></div></div>',
    ].join('');
    page.$('.messages').appendChild(history);
    await page.settle();
    await page.clock.tickAsync(REPLY_WINDOW_MS);
    assert.deepEqual(store.sends.map((s) => s.text), ['P']);
    page.close();
  });

  test('rules are read afresh for every batch', async () => {
    const { page, store } = await readyPage({
      storage: ruleSet({ enabled: true, default: 'one' }),
      store: { chats: [CHAT, 'other@c.us'] },
    });
    await incoming(page, ['a']);
    page.window.localStorage.setItem(KEY, JSON.stringify({ enabled: true, default: 'two' }));
    setChatId(page, 'other@c.us');
    await incoming(page, ['b']);
    assert.deepEqual(store.sends.map((s) => s.text), ['one', 'two']);
    page.close();
  });

  test('an invalid pattern ends its batch; earlier rules still answer; later batches go on', async () => {
    const { page, store } = await readyPage({
      storage: ruleSet({ enabled: true, rules: [{ keyword: 'hello', reply: 'H' }, { keyword: '(', reply: 'bad' }] }),
      store: { chats: ['a@c.us', 'b@c.us', 'c@c.us'] },
    });
    setChatId(page, 'a@c.us');
    await incoming(page, ['hello']);
    assert.deepEqual(store.sends.map((s) => s.target), ['a@c.us']);

    setChatId(page, 'b@c.us');
    // The first message reaches the bad pattern; the second, in the same batch, is never looked at.
    await incoming(page, ['something else', 'hello']);
    assert.deepEqual(store.sends.map((s) => s.target), ['a@c.us']);
    assert.equal(failLines(page).length, 0);
    assert.equal(patternLines(page).length, 1);
    assert.equal(patternLines(page)[0].args[1], '(');
    assert.equal(patternLines(page)[0].args[2].name, 'SyntaxError');
    assert.equal(logLines(page, '[自动回复] 处理新消息出错:').length, 0);

    setChatId(page, 'c@c.us');
    await incoming(page, ['hello']);
    assert.deepEqual(store.sends.map((s) => s.target), ['a@c.us', 'c@c.us']);
    assert.deepEqual(page.pageErrors, []);
    page.close();
  });

  test('no conversation panel at start: no watcher, but the button', async () => {
    const page = openPage({
      script: 'whatsapp_autoreply',
      html: '<!doctype html><body><div id="app"><header></header></div></body>',
      storage: ruleSet({ enabled: true, default: 'D' }),
    });
    await page.clock.tickAsync(READY_MS);
    const store = installFakeStore(page.window, { chats: [CHAT] });
    page.$('#app').insertAdjacentHTML('beforeend',
      `<div data-testid="conversation-panel-wrapper" data-chat-id="${CHAT}"><div class="messages"></div></div>`);
    await incoming(page, ['hello']);
    assert.ok(page.$('#talvenor-ar-btn'));
    assert.equal(store.sends.length, 0);
    page.close();
  });
});

describe('sending', () => {
  test('without window.Store each scheduled reply logs a failure and nothing is sent', async () => {
    const { page } = await readyPage({ noStore: true, storage: ruleSet({ enabled: true, default: 'D' }) });
    await incoming(page, ['a']);
    setChatId(page, 'b@c.us');
    await incoming(page, ['b']);
    assert.equal(failLines(page).length, 2);
    assert.deepEqual(page.pageErrors, []);
    page.close();
  });

  test('store faults are logged, never thrown into the page or left unhandled', async () => {
    const cases = [
      { name: 'send refused', store: { outcome: () => 'reject' }, fails: 1, sends: 1 },
      { name: 'send throws', store: { outcome: () => 'throw' }, fails: 1, sends: 1 },
      { name: 'send returns a plain value', store: { outcome: () => 'plain' }, fails: 0, sends: 1 },
      { name: 'no Msg', store: { omit: ['Msg'] }, fails: 1, sends: 0 },
      { name: 'no Chat.get', store: { omit: ['Chat.get'] }, fails: 1, sends: 0 },
      { name: 'unknown chat', store: { chats: [] }, fails: 0, sends: 0 },
    ];
    for (const c of cases) {
      const { page, store } = await readyPage({ storage: ruleSet({ enabled: true, default: 'D' }), store: c.store });
      await incoming(page, ['hello']);
      await page.settle();
      assert.equal(failLines(page).length, c.fails, c.name);
      assert.equal(store.sends.length, c.sends, c.name);
      assert.deepEqual(page.pageErrors, [], c.name);
      assert.deepEqual(page.unhandled, [], c.name);
      page.close();
    }
  });
});

describe('stored data', () => {
  const broken = ['{broken', '"a string"', '[{"keyword":"x","reply":"y"}]', 'null', '42', 'true'];

  test('stored text that is not an object reads as an empty, switched-off set', async () => {
    for (const text of broken) {
      const { page, store } = await readyPage({ storage: { [KEY]: text } });
      await incoming(page, ['x']);
      assert.equal(store.sends.length, 0, text);
      const panel = openPanel(page);
      assert.ok(panel, text);
      assert.equal(page.$('#talvenor-ar-default').value, '');
      assert.equal(page.$$('#talvenor-ar-rules input').length, 0, text);
      assert.equal(page.$('#talvenor-ar-enabled').checked, false);
      assert.deepEqual(page.pageErrors, [], text);
      page.close();
    }
  });

  test('the next save or rule change replaces it with a proper object', async () => {
    for (const text of broken) {
      const { page } = await readyPage({ storage: { [KEY]: text } });
      openPanel(page);
      click(page, page.$('#talvenor-ar-add'));
      assert.deepEqual(JSON.parse(page.storage(KEY)), { rules: [{ keyword: '', reply: '' }] }, text);
      page.close();
    }
    const { page } = await readyPage({ storage: { [KEY]: '[1]' } });
    openPanel(page);
    click(page, page.$('#talvenor-ar-save'));
    assert.deepEqual(JSON.parse(page.storage(KEY)), { default: '', workStart: 0, workEnd: 24, enabled: false });
    page.close();
  });

  test('odd members: rules not a list, rules that are not objects', async () => {
    const { page, store } = await readyPage({
      storage: ruleSet({ enabled: true, default: 'D', rules: [null, 'text', 7, { keyword: 'k', reply: 'K' }] }),
    });
    await incoming(page, ['k']);
    assert.deepEqual(store.sends.map((s) => s.text), ['K']);
    openPanel(page);
    assert.equal(page.$$('#talvenor-ar-rules input').length, 8);
    commitField(page, page.$('#talvenor-ar-rules input[data-idx="1"][data-field="reply"]'), 'R');
    assert.deepEqual(JSON.parse(page.storage(KEY)).rules[1], { keyword: '', reply: 'R' });
    page.close();

    const other = await readyPage({ storage: ruleSet({ enabled: true, default: 'D', rules: 'not a list' }) });
    await incoming(other.page, ['k']);
    assert.deepEqual(other.store.sends.map((s) => s.text), ['D']);
    openPanel(other.page);
    click(other.page, other.page.$('#talvenor-ar-add'));
    assert.deepEqual(JSON.parse(other.page.storage(KEY)).rules, [{ keyword: '', reply: '' }]);
    other.page.close();
  });

  // Rendering all rows is checked in the browser suite; jsdom's style parser is too slow for it.
  test('a set of 10,000 rules answers with the last one', async () => {
    const rules = Array.from({ length: 10000 }, (_, i) => ({ keyword: `word${i}\\b`, reply: `reply ${i}` }));
    const { page, store } = await readyPage({ storage: ruleSet({ enabled: true, rules }) });
    await incoming(page, ['about WORD9999 please']);
    assert.deepEqual(store.sends.map((s) => s.text), ['reply 9999']);
    page.close();
  });

  test('a failed write is not confirmed and keeps the stored set', async () => {
    const stored = JSON.stringify({ default: 'kept', rules: [] });
    const { page } = await readyPage({ storage: { [KEY]: stored } });
    openPanel(page);
    page.window.Storage.prototype.setItem = () => {
      throw new page.window.DOMException('full', 'QuotaExceededError');
    };
    page.$('#talvenor-ar-default').value = 'x'.repeat(10);
    click(page, page.$('#talvenor-ar-save'));
    assert.deepEqual(page.alerts, []);
    assert.equal(page.storage(KEY), stored);
    assert.equal(writeLines(page).length, 1);
    assert.equal(writeLines(page)[0].args[1].name, 'QuotaExceededError');
    assert.equal(failLines(page).length, 0);
    assert.deepEqual(page.pageErrors, []);
    page.close();
  });
});
