import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, fixture, commitField, click, pageClick } from './whatsapp_support/page.js';
import { addMessages } from './whatsapp_support/chat.js';

const KEY = 'talvenor_crm_data';
const BASE = 'https://web.whatsapp.com/';
const CHAT = '8613800138000@c.us';
const READY_MS = 300 + 2000;
const PALETTE = ['#25D366', '#3B82F6', '#F59E0B', '#EF4444', '#8B5CF6'];

async function readyPage({ hash = `#chat=${CHAT}`, html = fixture('chat.html'), ...opts } = {}) {
  const page = openPage({ script: 'whatsapp_crm', html, url: BASE + hash, ...opts });
  await page.clock.tickAsync(READY_MS);
  await page.settle();
  return page;
}

function stored(page) {
  const text = page.storage(KEY);
  return text === null ? null : JSON.parse(text);
}

function chips(page) {
  return page.$$('#talvenor-crm-tags > span').map((c) => [c.textContent, c.style.backgroundColor]);
}

function rgb(hex) {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
}

// The page redraws something inside the open conversation.
async function pageChange(page) {
  addMessages(page, ['incoming']);
  await page.settle();
}

describe('where the bar appears', () => {
  test('directly after the first header, 2000 ms after #app has content', async () => {
    const page = openPage({ script: 'whatsapp_crm', html: fixture('chat.html'), url: `${BASE}#chat=${CHAT}` });
    await page.clock.tickAsync(READY_MS - 1);
    assert.equal(page.$('#talvenor-crm-bar'), null);
    await page.clock.tickAsync(1);
    const bar = page.$('#talvenor-crm-bar');
    assert.equal(page.$('header').nextElementSibling, bar);
    assert.equal(bar.firstElementChild.textContent, 'CRM');
    assert.equal(page.$('#talvenor-crm-note').placeholder, '联系人备注…');
    assert.equal(page.$('#talvenor-crm-add-tag').textContent, '+ 标签');
    page.close();
  });

  test('no "chat=" entry in the fragment, no bar', async () => {
    // "chat=" counts only as a whole key: "groupchat=" names no chat.
    for (const hash of ['', '#', '#id=1', '#chatx=1', '#chat=', '#groupchat=86@c.us', '#/?x=1&mychat=86@c.us']) {
      const page = await readyPage({ hash });
      await pageChange(page);
      assert.equal(page.$('#talvenor-crm-bar'), null, hash);
      page.close();
    }
  });

  test('the chat id is the text up to the next "&", taken verbatim', async () => {
    const page = await readyPage({ hash: '#/?x=1&chat=86%40c.us&y=2' });
    commitField(page, page.$('#talvenor-crm-note'), 'escaped');
    page.window.location.hash = '#chat=86@c.us';
    page.$('#talvenor-crm-bar').remove();
    await page.settle();
    commitField(page, page.$('#talvenor-crm-note'), 'plain');
    assert.deepEqual(Object.keys(stored(page)), ['86%40c.us', '86@c.us']);
    page.close();
  });

  test('no conversation panel means no chat id; the bar comes once one opens', async () => {
    const html = fixture('chat.html').replace('data-testid="conversation-panel-wrapper"', 'data-x="later"');
    const page = await readyPage({ html });
    assert.equal(page.$('#talvenor-crm-bar'), null);
    page.$('[data-x="later"]').setAttribute('data-testid', 'conversation-panel-wrapper');
    page.$('.messages').appendChild(page.document.createElement('div'));
    await page.settle();
    assert.ok(page.$('#talvenor-crm-bar'));
    page.close();
  });

  test('any number of page changes leave exactly one bar; a removed bar comes back', async () => {
    const page = await readyPage();
    for (let i = 0; i < 20; i += 1) await pageChange(page);
    assert.equal(page.$$('#talvenor-crm-bar').length, 1);
    page.$('#talvenor-crm-bar').remove();
    await page.settle();
    assert.equal(page.$$('#talvenor-crm-bar').length, 1);
    assert.equal(page.$('header').nextElementSibling.id, 'talvenor-crm-bar');
    page.close();
  });

  test('a header that appears later gets its bar at the next page change', async () => {
    const html = fixture('chat.html').replace(/<header[\s\S]*?<\/header>/, '');
    const page = await readyPage({ html });
    assert.equal(page.$('#talvenor-crm-bar'), null);
    page.$('#side').appendChild(page.document.createElement('header'));
    await page.settle();
    assert.equal(page.$('header').nextElementSibling.id, 'talvenor-crm-bar');
    page.close();
  });
});

describe('note and tags', () => {
  test('a chat without a record shows nothing and stores nothing until changed', async () => {
    const page = await readyPage();
    assert.equal(page.$('#talvenor-crm-note').value, '');
    assert.deepEqual(chips(page), []);
    assert.equal(page.$('#talvenor-crm-follow').textContent, '');
    await pageChange(page);
    await pageChange(page);
    assert.equal(page.storage(KEY), null);
    commitField(page, page.$('#talvenor-crm-note'), '  VIP <b>buyer</b>  ');
    assert.deepEqual(stored(page), { [CHAT]: { note: '  VIP <b>buyer</b>  ', tags: [], lastFollow: null } });
    page.close();
  });

  test('tags take the palette in turn; after a deletion the count picks the colour', async () => {
    const page = await readyPage({ prompt: ['a', 'b', 'c', 'd', 'e', 'f'] });
    for (let i = 0; i < 6; i += 1) click(page, page.$('#talvenor-crm-add-tag'));
    assert.deepEqual(page.prompts, Array(6).fill('标签文本：'));
    const colours = [...PALETTE, PALETTE[0]];
    assert.deepEqual(stored(page)[CHAT].tags, ['a', 'b', 'c', 'd', 'e', 'f'].map((text, i) => ({ text, color: colours[i] })));
    assert.deepEqual(chips(page), ['a', 'b', 'c', 'd', 'e', 'f'].map((t, i) => [t, rgb(colours[i])]));
    page.close();

    const three = await readyPage({ prompt: ['a', 'b', 'c', 'next'] });
    for (let i = 0; i < 3; i += 1) click(three, three.$('#talvenor-crm-add-tag'));
    click(three, three.$$('#talvenor-crm-tags > span')[0]);
    click(three, three.$('#talvenor-crm-add-tag'));
    assert.deepEqual(stored(three)[CHAT].tags, [
      { text: 'b', color: PALETTE[1] },
      { text: 'c', color: PALETTE[2] },
      { text: 'next', color: PALETTE[2] },
    ]);
    three.close();
  });

  test('chips show tag text as text, with the delete tooltip', async () => {
    const page = await readyPage({
      storage: { [KEY]: JSON.stringify({ [CHAT]: { note: 'n', tags: [{ text: '<i>x</i>', color: '#EF4444' }], lastFollow: null } }) },
    });
    const chip = page.$('#talvenor-crm-tags > span');
    assert.equal(chip.textContent, '<i>x</i>');
    assert.equal(chip.title, '点击删除');
    assert.equal(page.$('#talvenor-crm-tags i'), null);
    page.close();
  });

  test('the page\'s own clicks on the add button ask nothing, the operator\'s own does', async () => {
    const page = await readyPage({ prompt: ['vip'] });
    const add = page.$('#talvenor-crm-add-tag');
    for (let i = 0; i < 12; i += 1) pageClick(page, add);
    add.click();
    assert.equal(page.prompts.length, 0);
    click(page, add);
    assert.equal(page.prompts.length, 1);
    assert.deepEqual(chips(page), [['vip', rgb(PALETTE[0])]]);
    page.close();
  });

  test('a cancelled or empty prompt adds nothing', async () => {
    const page = await readyPage({ prompt: [null, ''] });
    click(page, page.$('#talvenor-crm-add-tag'));
    click(page, page.$('#talvenor-crm-add-tag'));
    assert.equal(page.prompts.length, 2);
    assert.equal(page.storage(KEY), null);
    assert.deepEqual(chips(page), []);
    page.close();
  });

  test('removing a tag after the record vanished stores the bar\'s remaining tags', async () => {
    const page = await readyPage({ prompt: ['a', 'b'] });
    click(page, page.$('#talvenor-crm-add-tag'));
    click(page, page.$('#talvenor-crm-add-tag'));
    page.window.localStorage.setItem(KEY, JSON.stringify({ other: { note: 'keep', tags: [], lastFollow: 1 } }));
    click(page, page.$$('#talvenor-crm-tags > span')[0]);
    assert.deepEqual(stored(page), {
      other: { note: 'keep', tags: [], lastFollow: 1 },
      [CHAT]: { note: '', tags: [{ text: 'b', color: PALETTE[1] }], lastFollow: null },
    });
    page.close();
  });

  test('the bar stays with the chat it was built for', async () => {
    const page = await readyPage({ prompt: ['t'] });
    page.window.location.hash = '#chat=someone-else';
    await pageChange(page);
    commitField(page, page.$('#talvenor-crm-note'), 'still first chat');
    click(page, page.$('#talvenor-crm-add-tag'));
    assert.deepEqual(Object.keys(stored(page)), [CHAT]);
    page.close();
  });

  test('note, tags and follow-up time survive a reload', async () => {
    const page = await readyPage({ prompt: ['gold'] });
    commitField(page, page.$('#talvenor-crm-note'), 'call back Friday');
    click(page, page.$('#talvenor-crm-add-tag'));
    await pageChange(page);
    const when = page.window.Date.now();
    const saved = page.savedStorage();
    page.close();

    const again = await readyPage({ storage: saved, now: when + 3600000 });
    assert.equal(again.$('#talvenor-crm-note').value, 'call back Friday');
    assert.deepEqual(chips(again), [['gold', rgb(PALETTE[0])]]);
    assert.equal(again.$('#talvenor-crm-follow').textContent, `上次：${new again.window.Date(when).toLocaleString()}`);
    again.close();
  });
});

describe('follow-up time', () => {
  test('every change in the conversation moves a stored chat\'s time to now', async () => {
    const page = await readyPage();
    commitField(page, page.$('#talvenor-crm-note'), 'n');
    await page.clock.tickAsync(5000);
    await pageChange(page);
    const first = page.window.Date.now();
    assert.equal(stored(page)[CHAT].lastFollow, first);
    assert.equal(page.$('#talvenor-crm-follow').textContent, `上次：${new page.window.Date(first).toLocaleString()}`);
    await page.clock.tickAsync(60000);
    page.$('.messages').firstElementChild.remove();
    await page.settle();
    assert.equal(stored(page)[CHAT].lastFollow, first + 60000);
    page.close();
  });

  test('the bar\'s own updates inside the conversation do not count as a follow-up', async () => {
    // Header inside the watched panel, so the bar and its follow-up text are too.
    const html = `<!doctype html><body><div id="app"><div data-testid="conversation-panel-wrapper">
      <header>Customer</header><div class="messages"></div></div></div></body>`;
    const page = await readyPage({ html, prompt: ['t1', 't2'] });
    assert.equal(page.$('header').nextElementSibling.id, 'talvenor-crm-bar');
    let writes = 0;
    const realSet = page.window.Storage.prototype.setItem;
    page.window.Storage.prototype.setItem = function (k, v) {
      writes += 1;
      // Breaks a feedback loop, should there be one, so the test can fail instead of hanging.
      return realSet.call(this, k, writes > 20 ? '{}' : v);
    };
    commitField(page, page.$('#talvenor-crm-note'), 'n');
    click(page, page.$('#talvenor-crm-add-tag'));
    await page.settle();
    assert.equal(writes, 2);
    assert.equal(stored(page)[CHAT].lastFollow, null);

    await pageChange(page);
    assert.equal(writes, 3);
    await page.settle();
    assert.equal(writes, 3);
    page.$('#talvenor-crm-bar').remove();
    await page.settle();
    // The page dropping the bar is not a follow-up, and the new bar is not one either.
    assert.equal(writes, 3);
    assert.equal(page.$$('#talvenor-crm-bar').length, 1);
    page.close();
  });
});

describe('stored data', () => {
  test('stored text that is not an object reads as empty and is replaced on the next write', async () => {
    for (const text of ['{broken', '"text"', '[1,2]', 'null', '7']) {
      const page = await readyPage({ storage: { [KEY]: text } });
      assert.ok(page.$('#talvenor-crm-bar'), text);
      assert.equal(page.$('#talvenor-crm-note').value, '');
      await pageChange(page);
      assert.equal(page.storage(KEY), text, 'a follow-up alone writes nothing');
      commitField(page, page.$('#talvenor-crm-note'), 'fixed');
      assert.deepEqual(stored(page), { [CHAT]: { note: 'fixed', tags: [], lastFollow: null } }, text);
      assert.deepEqual(page.pageErrors, [], text);
      page.close();
    }
  });

  test('a record or its tags of the wrong type count as a new record', async () => {
    for (const record of ['note', [1], null, 5, { note: 'n', tags: 'x' }, { tags: [null, 'a', { text: 'ok', color: '#3B82F6' }] }]) {
      const page = await readyPage({ storage: { [KEY]: JSON.stringify({ [CHAT]: record }) }, prompt: ['new'] });
      click(page, page.$('#talvenor-crm-add-tag'));
      const tags = stored(page)[CHAT].tags;
      assert.equal(tags.at(-1).text, 'new', JSON.stringify(record));
      assert.deepEqual(page.pageErrors, []);
      page.close();
    }
  });

  test('chat ids named like object members are records of their own', async () => {
    for (const id of ['__proto__', 'constructor', 'toString', 'hasOwnProperty']) {
      const page = await readyPage({ hash: `#chat=${id}`, prompt: ['tag'] });
      assert.equal(page.$('#talvenor-crm-note').value, '', id);
      assert.deepEqual(chips(page), [], id);
      await pageChange(page);
      assert.equal(page.storage(KEY), null, id);
      commitField(page, page.$('#talvenor-crm-note'), `note of ${id}`);
      click(page, page.$('#talvenor-crm-add-tag'));
      await pageChange(page);
      const saved = page.savedStorage();
      assert.equal(saved[KEY].startsWith(`{"${id}":{"note":"note of ${id}"`), true, saved[KEY]);
      assert.equal(page.window.Object.prototype.note, undefined);
      page.close();

      const again = await readyPage({ hash: `#chat=${id}`, storage: saved });
      assert.equal(again.$('#talvenor-crm-note').value, `note of ${id}`, id);
      assert.deepEqual(chips(again), [['tag', rgb(PALETTE[0])]]);
      assert.deepEqual(again.pageErrors, []);
      again.close();
    }
  });

  test('a 1 MB note is kept, and other chats with it', async () => {
    const big = 'é'.repeat(1 << 20);
    const page = await readyPage({ storage: { [KEY]: JSON.stringify({ other: { note: 'keep', tags: [], lastFollow: 5 } }) } });
    commitField(page, page.$('#talvenor-crm-note'), big);
    await pageChange(page);
    const saved = page.savedStorage();
    page.close();
    const again = await readyPage({ storage: saved });
    assert.equal(again.$('#talvenor-crm-note').value.length, big.length);
    assert.deepEqual(JSON.parse(saved[KEY]).other, { note: 'keep', tags: [], lastFollow: 5 });
    again.close();
  });

  test('a write that does not fit leaves the stored data as they were', async () => {
    const before = JSON.stringify({ [CHAT]: { note: 'old', tags: [], lastFollow: null } });
    const page = await readyPage({ storage: { [KEY]: before } });
    commitField(page, page.$('#talvenor-crm-note'), 'x'.repeat(6_000_000));
    assert.equal(page.storage(KEY), before);
    assert.deepEqual(page.pageErrors, []);
    page.close();
  });
});
