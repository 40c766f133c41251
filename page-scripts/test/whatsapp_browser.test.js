// The edition scripts in a real browser, injected as document-creation scripts the way a session
// view does it: real layout, real focus and change events, and panels too large for jsdom.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { chromium } from 'playwright-core';
import { scriptText, fixture } from './whatsapp_support/page.js';
import { installFakeStore } from './fixtures/whatsapp/fake_store.js';

const CHAT = '8613800138000@c.us';
let browser;
let server;
let origin;

before(async () => {
  server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(fixture('chat.html'));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
});

async function openSession(script, { hash = '', storage = {} } = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.addInitScript(
    ({ src, storage }) => {
      for (const [k, v] of Object.entries(storage)) window.localStorage.setItem(k, v);
      Math.random = () => 0;
      window.alert = () => {};
      (0, eval)(src);
    },
    { src: `(${installFakeStore.toString()})(window, { chats: ${JSON.stringify([CHAT])} });`, storage },
  );
  await page.addInitScript({ content: scriptText(script) });
  await page.goto(`${origin}/${hash}`);
  return { page, context, errors };
}

describe('in Chromium', () => {
  test('auto-reply: 10,000 stored rules render, a typed rule is kept on leaving the field, replies go out', async () => {
    const rules = Array.from({ length: 10000 }, (_, i) => ({ keyword: `w${i}\\b`, reply: `r${i}` }));
    const { page, context, errors } = await openSession('whatsapp_autoreply', {
      storage: { talvenor_autoreply_rules: JSON.stringify({ enabled: true, rules }) },
    });
    // Waits out the 2.3 s start and the build of all rows.
    await page.click('#talvenor-ar-btn', { timeout: 30000 });
    assert.equal(await page.locator('#talvenor-ar-rules > div').count(), 10000);
    const box = await page.locator('#talvenor-ar-panel').boundingBox();
    assert.equal(box.width, 380);

    const first = page.locator('#talvenor-ar-rules input[data-idx="0"][data-field="reply"]');
    await first.fill('typed reply');
    await page.keyboard.press('Tab');
    const storedReply = await page.evaluate(() => JSON.parse(localStorage.getItem('talvenor_autoreply_rules')).rules[0].reply);
    assert.equal(storedReply, 'typed reply');

    const sent = await page.evaluate(() => new Promise((resolve) => {
      const orig = window.Store.Msg.sendTextMessage;
      window.Store.Msg.sendTextMessage = (chat, text) => {
        resolve(text);
        return orig(chat, text);
      };
      document.querySelector('.messages').insertAdjacentHTML('beforeend',
        '<div data-testid="msg-container"><div><span data-testid="conversation-text">about W0 please</span></div></div>');
    }));
    assert.equal(sent, 'typed reply');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('customer notes: the bar sits under the header; a typed note is stored when focus leaves', async () => {
    const { page, context, errors } = await openSession('whatsapp_crm', { hash: `#chat=${CHAT}` });
    const note = page.locator('#talvenor-crm-note');
    await note.waitFor({ timeout: 5000 });
    const header = await page.locator('header').boundingBox();
    const bar = await page.locator('#talvenor-crm-bar').boundingBox();
    assert.equal(Math.round(bar.y), Math.round(header.y + header.height));
    await note.fill('回访客户');
    assert.equal(await page.evaluate(() => localStorage.getItem('talvenor_crm_data')), null);
    await page.keyboard.press('Tab');
    const data = await page.evaluate(() => JSON.parse(localStorage.getItem('talvenor_crm_data')));
    assert.deepEqual(data, { [CHAT]: { note: '回访客户', tags: [], lastFollow: null } });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('bulk send: a fixed 340 px panel; a single recipient is sent at once', async () => {
    const { page, context, errors } = await openSession('whatsapp_broadcast');
    await page.click('#talvenor-broadcast-btn', { timeout: 5000 });
    const box = await page.locator('#talvenor-broadcast-panel').boundingBox();
    const width = await page.evaluate(() => window.innerWidth);
    assert.equal(box.width, 340);
    assert.equal(box.x + box.width, width);
    await page.fill('#talvenor-bc-targets', `  ${CHAT}  `);
    await page.fill('#talvenor-bc-text', 'hello');
    await page.click('#talvenor-bc-send');
    await page.waitForFunction(() => document.querySelector('#talvenor-bc-progress').textContent.startsWith('完成'));
    assert.equal(await page.textContent('#talvenor-bc-progress'), '完成：成功 1 · 失败 0');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
