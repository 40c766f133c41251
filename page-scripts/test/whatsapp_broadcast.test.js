import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, fixture, click } from './whatsapp_support/page.js';
import { installFakeStore } from './fixtures/whatsapp/fake_store.js';

const READY_MS = 300 + 1500;
const MAX_PAUSE_MS = 14999;

async function readyPage(opts = {}) {
  const page = openPage({ script: 'whatsapp_broadcast', html: fixture('chat.html'), ...opts });
  await page.clock.tickAsync(READY_MS);
  const store = opts.noStore ? null : installFakeStore(page.window, opts.store);
  return { page, store };
}

function openPanel(page) {
  click(page, page.$('#talvenor-broadcast-btn'));
  return page.$('#talvenor-broadcast-panel');
}

// Fills the panel and presses send; the run then moves on fake time only.
async function startRun(page, targets, text) {
  openPanel(page);
  page.$('#talvenor-bc-targets').value = targets;
  page.$('#talvenor-bc-text').value = text;
  click(page, page.$('#talvenor-bc-send'));
  await page.settle();
}

function progress(page) {
  return page.$('#talvenor-bc-progress').textContent;
}

// Feeds the given r values to the pauses, in order.
function randoms(...values) {
  const queue = [...values];
  return () => (queue.length ? queue.shift() : 0);
}

describe('start-up and panel', () => {
  test('the header button comes 1500 ms after #app has content', async () => {
    const page = openPage({ script: 'whatsapp_broadcast', html: fixture('chat.html') });
    await page.clock.tickAsync(READY_MS - 1);
    assert.equal(page.$('#talvenor-broadcast-btn'), null);
    await page.clock.tickAsync(1);
    assert.equal(page.$('#talvenor-broadcast-btn').textContent, '📡 群发');
    assert.equal(page.$('#talvenor-broadcast-btn').parentElement, page.$('header'));
    await page.clock.tickAsync(60000);
    assert.equal(page.$$('#talvenor-broadcast-btn').length, 1);
    page.close();
  });

  test('no header at that moment, no button for the life of the page', async () => {
    const page = openPage({ script: 'whatsapp_broadcast', html: '<!doctype html><body><div id="app"><div></div></div></body>' });
    await page.clock.tickAsync(READY_MS);
    page.$('#app').appendChild(page.document.createElement('header'));
    await page.clock.tickAsync(60000);
    assert.equal(page.$('#talvenor-broadcast-btn'), null);
    page.close();
  });

  test('the panel opens empty; closing drops it and its fields', async () => {
    const { page } = await readyPage();
    const panel = openPanel(page);
    assert.equal(panel.parentElement, page.document.body);
    assert.equal(panel.style.width, '340px');
    assert.equal(page.$('#talvenor-bc-targets').placeholder, '8613800138000\n8613900139000');
    assert.equal(page.$('#talvenor-bc-targets').rows, 6);
    assert.equal(page.$('#talvenor-bc-text').rows, 4);
    assert.equal(page.$('#talvenor-bc-send').textContent, '开始群发');
    page.$('#talvenor-bc-targets').value = '123';
    openPanel(page);
    assert.equal(page.$$('#talvenor-broadcast-panel').length, 1);
    assert.equal(page.$('#talvenor-bc-targets').value, '123');
    click(page, page.$('#talvenor-bc-close'));
    assert.equal(page.$('#talvenor-broadcast-panel'), null);
    openPanel(page);
    assert.equal(page.$('#talvenor-bc-targets').value, '');
    page.close();
  });

  test('an empty recipients or text field alerts and sends nothing', async () => {
    for (const [targets, text] of [['', 'hi'], [' \n \r\n ', 'hi'], ['8613800138000', ''], ['8613800138000', '  \n ']]) {
      const { page, store } = await readyPage();
      await startRun(page, targets, text);
      await page.clock.tickAsync(60000);
      assert.deepEqual(page.alerts, ['请填入收件人和文案']);
      assert.equal(store.sends.length, 0);
      assert.equal(page.$('#talvenor-bc-send').disabled, false);
      page.close();
    }
  });
});

describe('a run', () => {
  test('recipients: trimmed lines, empty ones dropped, order and duplicates kept', async () => {
    const { page, store } = await readyPage();
    await startRun(page, '\n  8613800138000  \n\n 8613900139000\r\n8613800138000\r\n  not a number \n', '  Hello  ');
    await page.clock.tickAsync(4 * MAX_PAUSE_MS);
    assert.deepEqual(store.sends.map((s) => [s.target, s.text]), [
      ['8613800138000@c.us', 'Hello'],
      ['8613900139000@c.us', 'Hello'],
      ['8613800138000@c.us', 'Hello'],
      ['not a number@c.us', 'Hello'],
    ]);
    page.close();
  });

  test('no pause before the first send or after the last; 5000 + floor(r * 10000) between', async () => {
    const { page, store } = await readyPage({ random: randoms(0, 0.99999999, 0.5) });
    const t0 = page.window.Date.now();
    await startRun(page, 'a\nb\nc\nd', 'x');
    assert.equal(store.sends.length, 1);
    assert.equal(store.sends[0].at, t0);
    assert.equal(progress(page), '进度：1/4 · 成功 1 · 失败 0');
    await page.clock.tickAsync(4 * MAX_PAUSE_MS);
    assert.deepEqual(store.sends.map((s) => s.at - t0), [0, 5000, 5000 + 14999, 5000 + 14999 + 10000]);
    assert.equal(progress(page), '完成：成功 4 · 失败 0');
    page.close();
  });

  test('progress after each recipient, then the result; the button is busy meanwhile', async () => {
    const { page } = await readyPage({ store: { outcome: (kind, target) => (target.startsWith('bad') ? 'reject' : 'ok') } });
    await startRun(page, 'good1\nbad1\ngood2', 'x');
    const send = page.$('#talvenor-bc-send');
    assert.equal(send.disabled, true);
    assert.equal(send.textContent, '发送中…');
    const seen = [progress(page)];
    for (let i = 0; i < 2; i += 1) {
      await page.clock.tickAsync(5000);
      seen.push(progress(page));
    }
    assert.deepEqual(seen, ['进度：1/3 · 成功 1 · 失败 0', '进度：2/3 · 成功 1 · 失败 1', '完成：成功 2 · 失败 1']);
    assert.equal(send.disabled, false);
    assert.equal(send.textContent, '开始群发');
    page.close();
  });

  test('a single recipient: no pause, the result follows at once', async () => {
    const { page, store } = await readyPage();
    await startRun(page, '8613800138000', 'x');
    assert.equal(store.sends.length, 1);
    assert.equal(progress(page), '完成：成功 1 · 失败 0');
    assert.equal(page.clock.countTimers(), 0);
    page.close();
  });

  test('a known chat goes through Msg; anything else to the number plus "@c.us", even twice', async () => {
    const { page, store } = await readyPage({ store: { chats: ['known@g.us', '8613800138000'] } });
    await startRun(page, 'known@g.us\n8613800138000\n8613900139000@c.us\n__proto__', 'x');
    await page.clock.tickAsync(3 * MAX_PAUSE_MS);
    assert.deepEqual(store.lookups, ['known@g.us', '8613800138000', '8613900139000@c.us', '__proto__']);
    assert.deepEqual(store.sends.map((s) => [s.kind, s.target]), [
      ['msg', 'known@g.us'],
      ['msg', '8613800138000'],
      ['wap', '8613900139000@c.us@c.us'],
      ['wap', '__proto__@c.us'],
    ]);
    page.close();
  });

  test('the panel closed mid-run: the run goes on, and a new panel can start another', async () => {
    const { page, store } = await readyPage({ random: () => 0 });
    await startRun(page, 'a\nb\nc', 'first');
    click(page, page.$('#talvenor-bc-close'));
    await startRun(page, 'x\ny', 'second');
    assert.equal(page.$('#talvenor-bc-send').disabled, true);
    await page.clock.tickAsync(3 * 5000);
    assert.deepEqual(store.sends.map((s) => `${s.target}:${s.text}`), [
      'a@c.us:first', 'x@c.us:second', 'b@c.us:first', 'y@c.us:second', 'c@c.us:first',
    ]);
    assert.equal(progress(page), '完成：成功 2 · 失败 0');
    page.close();
  });

  test('5,000 recipients are all handled, in order', async () => {
    const { page, store } = await readyPage({ random: () => 0.5 });
    const list = Array.from({ length: 5000 }, (_, i) => String(8613800000000 + i));
    const t0 = page.window.Date.now();
    await startRun(page, list.join('\n'), 'x');
    await page.clock.tickAsync(4999 * 10000);
    assert.equal(progress(page), '完成：成功 5000 · 失败 0');
    assert.equal(store.sends.length, 5000);
    assert.equal(store.sends[4999].target, `${list[4999]}@c.us`);
    assert.equal(store.sends[4999].at - t0, 4999 * 10000);
    page.close();
  });
});

describe('failures', () => {
  test('without a message store three recipients end, after two pauses, at 0 and 3', async () => {
    const { page } = await readyPage({ noStore: true, random: () => 0 });
    await startRun(page, 'a\nb\nc', 'x');
    assert.equal(progress(page), '进度：1/3 · 成功 0 · 失败 1');
    await page.clock.tickAsync(5000);
    assert.equal(progress(page), '进度：2/3 · 成功 0 · 失败 2');
    await page.clock.tickAsync(4999);
    assert.equal(progress(page), '进度：2/3 · 成功 0 · 失败 2');
    await page.clock.tickAsync(1);
    assert.equal(progress(page), '完成：成功 0 · 失败 3');
    page.close();
  });

  test('every kind of failed send only counts; the run goes on and nothing is logged', async () => {
    const cases = [
      { name: 'refused', store: { outcome: () => 'reject' } },
      { name: 'throws', store: { outcome: () => 'throw' } },
      { name: 'not a promise', store: { outcome: () => 'plain' } },
      { name: 'no Chat', store: { omit: ['Chat'] } },
      { name: 'no Chat.get', store: { omit: ['Chat.get'] } },
      { name: 'no Msg for a known chat', store: { chats: ['a', 'b'], omit: ['Msg'] } },
      { name: 'no Wap for unknown numbers', store: { omit: ['Wap'] } },
    ];
    for (const c of cases) {
      const { page, store } = await readyPage({ store: c.store });
      await startRun(page, 'a\nb', 'x');
      await page.clock.tickAsync(3 * MAX_PAUSE_MS);
      await page.settle();
      assert.equal(progress(page), '完成：成功 0 · 失败 2', c.name);
      // One attempt per recipient: no retries.
      assert.ok(store.sends.length <= 2, c.name);
      assert.deepEqual(page.consoleLines, [], c.name);
      assert.deepEqual(page.pageErrors, [], c.name);
      assert.deepEqual(page.unhandled, [], c.name);
      page.close();
    }
  });

  test('a failing run itself shows its error, and the button comes back', async () => {
    for (const [thrown, want] of [[new Error('random source broken'), '出错：random source broken'], ['plain text', '出错：plain text']]) {
      const { page } = await readyPage({
        random: () => {
          throw thrown;
        },
      });
      await startRun(page, 'a\nb', 'x');
      assert.equal(progress(page), want);
      assert.equal(page.$('#talvenor-bc-send').disabled, false);
      assert.equal(page.$('#talvenor-bc-send').textContent, '开始群发');
      page.close();
    }
  });
});
