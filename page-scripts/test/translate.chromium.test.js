// What jsdom cannot show: rendered text, real editing commands, style serialisation, document-creation timing.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium, openPage, fakeBridgeScript } from './support/chromium.js';
import { scriptText } from './support/scripts.js';

const CONFIG_ON = 'window.__TRANSLATE_CONFIG__ = {"enabled":true,"sourceLang":"auto","targetLang":"zh-CN"};';
// Answers are held until the test calls window.__release(); get_runtime_config fails (bridge not ready).
const HELD_BRIDGE = fakeBridgeScript(`function (name, args) {
  if (name !== 'translate_text') return Promise.reject('bridge not ready');
  return new Promise(function (resolve) {
    (window.__held = window.__held || []).push(function () { resolve('译:' + args.text); });
  });
}`);

let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

async function sessionPage(html, bridge = fakeBridgeScript()) {
  return openPage(browser, { html, initScripts: [bridge, scriptText('translate'), CONFIG_ON] });
}

describe('incoming messages in a real page', () => {
  test('installs at document creation and translates the rendered text of messages already in the page', async () => {
    const s = await sessionPage(`<!doctype html><body>
      <div class="message-in" id="m1"><span class="selectable-text">Hello<span style="display:none">HIDDEN</span>   there</span></div>
      <div class="message-in" id="m2"><span class="selectable-text" style="display:none">only hidden text</span></div>
    </body>`);
    const { page } = s;
    await page.waitForFunction(() => document.querySelectorAll('.__talv_translation__').length === 2);
    const calls = await page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === 'translate_text').map((c) => c.args.text));
    // Rendered text leaves hidden parts out; an element with no rendered text falls back to its raw text.
    assert.deepEqual(calls, ['Hello there', 'only hidden text']);
    const block = await page.evaluate(() => {
      const b = document.querySelector('#m1').lastElementChild;
      return { style: b.getAttribute('style'), text: b.textContent };
    });
    assert.equal(block.text, '💡 zh-CN:Hello there');
    assert.equal(
      block.style,
      'color: rgb(16, 185, 129); font-size: 0.85em; line-height: 1.4; margin-top: 4px; padding-top: 4px; ' +
        'border-top: 1px dashed rgba(16, 185, 129, 0.55); pointer-events: none; user-select: text; word-break: break-word;'
    );
    assert.ok(s.consoleLines.some((l) => l.text === '[talv-translate] injection script loaded'));
    assert.deepEqual(s.pageErrors, []);
    await s.close();
  });

  test('the block keeps its look on a page whose policy forbids inline style attributes', async () => {
    const s = await sessionPage(`<!doctype html><head>
      <meta http-equiv="Content-Security-Policy" content="style-src 'self'"></head><body>
      <div class="message-in" id="m"><span class="selectable-text">strict page</span></div></body>`);
    const { page } = s;
    await page.waitForFunction(() => document.querySelector('.__talv_translation__'));
    const look = await page.evaluate(() => {
      const cs = getComputedStyle(document.querySelector('.__talv_translation__'));
      return [cs.color, cs.borderTopStyle, cs.pointerEvents];
    });
    assert.deepEqual(look, ['rgb(16, 185, 129)', 'dashed', 'none']);
    await s.close();
  });

  test('a rendered text element that is its own bubble is read without our block after its mark was stripped', async () => {
    const s = await sessionPage(`<!doctype html><body><section>
      <div class="fooMessageTextBar" id="lone">first <span style="display:none">HIDDEN</span>line<br>second line</div>
    </section></body>`);
    const { page } = s;
    await page.waitForFunction(() => document.querySelector('#lone > .__talv_translation__'));
    const styleBefore = await page.evaluate(() => document.querySelector('.__talv_translation__').getAttribute('style'));
    await page.evaluate(async () => {
      const lone = document.getElementById('lone');
      lone.removeAttribute('data-translated');
      lone.firstChild.textContent = 'changed ';
      lone.parentElement.appendChild(lone);
      await new Promise((r) => setTimeout(r, 0));
    });
    await page.waitForFunction(() => document.querySelector('#lone > .__talv_translation__').textContent.includes('changed'), null, { timeout: 5000 });
    const seen = await page.evaluate(() => ({
      calls: window.__bridgeCalls.filter((c) => c.name === 'translate_text').map((c) => c.args.text),
      blocks: [...document.querySelectorAll('.__talv_translation__')].map((b) => [b.textContent, b.getAttribute('style')]),
    }));
    assert.deepEqual(seen.calls, ['first line\nsecond line', 'changed line\nsecond line']);
    assert.deepEqual(seen.blocks, [['💡 zh-CN:changed line\nsecond line', styleBefore]]);
    assert.deepEqual(s.pageErrors, []);
    await s.close();
  });

  test('5,000 messages added at once: a burst of 200 is translated at once, 1,000 more wait their turn, the rest are left for a later scan', async () => {
    const s = await sessionPage('<!doctype html><body><div id="chat"></div></body>');
    const result = await s.page.evaluate(async () => {
      const chat = document.getElementById('chat');
      const frag = document.createDocumentFragment();
      for (let i = 0; i < 5000; i++) {
        const d = document.createElement('div');
        d.className = 'message-in';
        d.innerHTML = `<span class="selectable-text">message ${i}</span>`;
        frag.appendChild(d);
      }
      chat.appendChild(frag);
      const blocks = () => document.querySelectorAll('.__talv_translation__');
      while (blocks().length < 200) await new Promise((r) => setTimeout(r, 5));
      const shown = [...blocks()].slice(0, 200).map((b) => b.parentElement.firstElementChild.textContent);
      return {
        marked: document.querySelectorAll('[data-translated="true"]').length,
        inOrder: shown.every((t, i) => t === `message ${i}`),
        firstUnmarked: document.querySelector('.message-in:not([data-translated])').textContent,
      };
    });
    // 16 in flight when the line filled up, 1,000 behind them.
    assert.deepEqual(result, { marked: 1016, inOrder: true, firstUnmarked: 'message 1016' });
    assert.deepEqual(s.pageErrors, []);
    await s.close();
  });
});

describe('Alt+Enter with real editing commands', () => {
  const COMPOSER = `<!doctype html><body>
    <div id="box" contenteditable="true"><p>how are <b>you</b></p></div>
    <textarea id="area"></textarea>
    <script>
      window.__pageKeys = [];
      window.__inputs = [];
      document.addEventListener('keydown', (e) => { if (e.key === 'Enter') window.__pageKeys.push(e.key); });
      for (const id of ['box', 'area']) {
        document.getElementById(id).addEventListener('input', (e) => window.__inputs.push([id, e.inputType || '']));
      }
    </script></body>`;

  test('an editable div gets the translation through selectAll, delete and insertText', async () => {
    const s = await sessionPage(COMPOSER);
    const { page } = s;
    await page.focus('#box');
    await page.keyboard.press('Alt+Enter');
    await page.waitForFunction(() => document.getElementById('box').innerText.startsWith('zh-CN:'));
    const state = await page.evaluate(() => ({
      text: document.getElementById('box').innerText,
      keys: window.__pageKeys,
      inputs: window.__inputs,
    }));
    assert.equal(state.text, 'zh-CN:how are you');
    assert.deepEqual(state.keys, []);
    assert.deepEqual(state.inputs.map((i) => i[1]).at(-1), 'insertText');
    await s.close();
  });

  test('a textarea gets the value and one input event; nothing is sent', async () => {
    const s = await sessionPage(COMPOSER);
    const { page } = s;
    await page.fill('#area', 'good morning');
    await page.evaluate(() => { window.__inputs.length = 0; });
    await page.keyboard.press('Alt+Enter');
    await page.waitForFunction(() => document.getElementById('area').value !== 'good morning');
    const state = await page.evaluate(() => ({ value: document.getElementById('area').value, inputs: window.__inputs, keys: window.__pageKeys }));
    assert.equal(state.value, 'zh-CN:good morning');
    assert.deepEqual(state.inputs, [['area', '']]);
    assert.deepEqual(state.keys, []);
    await s.close();
  });

  test('Shift+Alt+Enter reaches the page; with translation off Alt+Enter does too', async () => {
    const s = await sessionPage(COMPOSER);
    const { page } = s;
    await page.focus('#box');
    await page.keyboard.press('Shift+Alt+Enter');
    await page.evaluate(() => { window.__TRANSLATE_CONFIG__ = { enabled: false, sourceLang: 'auto', targetLang: 'zh-CN' }; });
    await page.keyboard.press('Alt+Enter');
    const state = await page.evaluate(() => ({ keys: window.__pageKeys, calls: window.__bridgeCalls.filter((c) => c.name === 'translate_text').length }));
    assert.deepEqual(state.keys, ['Enter', 'Enter']);
    assert.equal(state.calls, 0);
    await s.close();
  });

  test('text typed while the translation was on its way is kept', async () => {
    const s = await sessionPage(COMPOSER, HELD_BRIDGE);
    const { page } = s;
    await page.focus('#box');
    await page.keyboard.press('Alt+Enter');
    await page.waitForFunction(() => (window.__held || []).length === 1);
    await page.keyboard.press('End');
    await page.keyboard.type(' today');
    await page.evaluate(() => window.__held.shift()());
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal(await page.evaluate(() => document.getElementById('box').innerText), 'how are you today');
    await s.close();
  });
});
