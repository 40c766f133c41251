import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { jsdomPage, settle } from './support/jsdom_page.js';

const ON = { enabled: true, sourceLang: 'auto', targetLang: 'zh-CN' };

// A bridge whose translate_text answers with fn(args); every other command fails like a bridge not ready yet.
const translator = (fn) => (name, args, w) => (name === 'translate_text' ? Promise.resolve().then(() => fn(args, w)) : Promise.reject('bridge not ready'));

// A page with the translation script installed and, unless told otherwise, translation on.
function translatingPage(options = {}) {
  const page = jsdomPage(options);
  if (options.config !== undefined) page.window.__TRANSLATE_CONFIG__ = options.config;
  else page.window.__TRANSLATE_CONFIG__ = { ...ON };
  page.run('translate');
  return page;
}

function addIncoming(page, text, { cls = 'message-in', textClass = 'selectable-text', parent } = {}) {
  const doc = page.document;
  const bubble = doc.createElement('div');
  bubble.className = cls;
  const span = doc.createElement('span');
  span.className = textClass;
  span.textContent = text;
  bubble.appendChild(span);
  (parent ?? doc.body).appendChild(bubble);
  return bubble;
}

const translateCalls = (page) => page.calls.filter((c) => c.name === 'translate_text');
const blocks = (root) => [...root.querySelectorAll('.__talv_translation__')];
const warnings = (page) => page.consoleLines.filter((l) => l.level === 'warn');

function altEnter(target, extra = {}) {
  const event = new target.ownerDocument.defaultView.KeyboardEvent('keydown', {
    key: 'Enter', altKey: true, bubbles: true, cancelable: true, ...extra,
  });
  target.dispatchEvent(event);
  return event;
}

describe('install', () => {
  test('overlays the defaults on the injected configuration and logs once', () => {
    const page = translatingPage({ config: { enabled: true, extra: 1 } });
    assert.deepEqual({ ...page.window.__TRANSLATE_CONFIG__ }, { enabled: true, sourceLang: 'auto', targetLang: 'zh-CN', extra: 1 });
    assert.deepEqual(page.consoleLines.map((l) => [l.level, l.args.join(' ')]), [['log', '[talv-translate] injection script loaded']]);
    page.close();
  });

  test('without a configuration the defaults are installed and nothing is translated', async () => {
    const page = jsdomPage();
    page.run('translate');
    assert.deepEqual({ ...page.window.__TRANSLATE_CONFIG__ }, { enabled: false, sourceLang: 'auto', targetLang: 'zh-CN' });
    addIncoming(page, 'hello there');
    await settle();
    assert.equal(translateCalls(page).length, 0);
    page.close();
  });
});

describe('incoming messages', () => {
  test('appends one styled block with the trimmed translation, set as text', async () => {
    const page = translatingPage({ bridge: translator((args) => `  <b>${args.text}</b> 译  `) });
    const bubble = addIncoming(page, '  hello world  ');
    await settle();
    assert.deepEqual(translateCalls(page).map((c) => c.args), [{ text: 'hello world', sourceLang: 'auto', targetLang: 'zh-CN' }]);
    assert.equal(bubble.getAttribute('data-translated'), 'true');
    const block = bubble.lastElementChild;
    assert.equal(block.className, '__talv_translation__');
    assert.equal(block.localName, 'div');
    assert.equal(block.textContent, '💡 <b>hello world</b> 译');
    assert.equal(block.children.length, 0);
    // Declaration order is checked in Chromium; jsdom reorders shorthands when it serialises.
    assert.deepEqual(
      Array.from({ length: block.style.length }, (_, i) => block.style.item(i)).map((p) => [p, block.style.getPropertyValue(p)]).filter(([p]) => !p.startsWith('border-top')),
      [['color', 'rgb(16, 185, 129)'], ['font-size', '0.85em'], ['line-height', '1.4'], ['margin-top', '4px'], ['padding-top', '4px'],
        ['pointer-events', 'none'], ['user-select', 'text'], ['word-break', 'break-word']]
    );
    assert.equal(block.style.borderTop, '1px dashed rgba(16, 185, 129, 0.55)');
    page.close();
  });

  test('sends only texts of 2 to 2000 UTF-16 code units', async () => {
    const cases = [
      ['x', false],
      ['😀', true], // one character, two code units
      ['ab', true],
      ['a'.repeat(2000), true],
      ['a'.repeat(2001), false],
      [`  ${'b'.repeat(2000)}  `, true], // counted after trimming
      ['   ', false],
    ];
    const page = translatingPage();
    for (const [text] of cases) addIncoming(page, text);
    await settle();
    const sent = translateCalls(page).map((c) => c.args.text);
    assert.deepEqual(sent, cases.filter(([, yes]) => yes).map(([text]) => text.trim()));
    page.close();
  });

  test('a translation equal to the text shows nothing and is not requested again', async () => {
    const page = translatingPage({ bridge: translator((args) => ` ${args.text} `) });
    const bubble = addIncoming(page, 'OK then');
    await settle();
    const again = page.document.createElement('span');
    again.className = 'selectable-text';
    again.textContent = 'OK then';
    bubble.appendChild(again);
    await settle();
    assert.equal(translateCalls(page).length, 1);
    assert.equal(blocks(page.document).length, 0);
    assert.equal(bubble.getAttribute('data-translated'), 'true');
    page.close();
  });

  test('an empty translation shows nothing and keeps the mark', async () => {
    const page = translatingPage({ bridge: translator(() => '   ') });
    const bubble = addIncoming(page, 'hello');
    await settle();
    assert.equal(blocks(page.document).length, 0);
    assert.equal(bubble.getAttribute('data-translated'), 'true');
    page.close();
  });

  test('a failed translation removes the mark, is logged, and is retried when the text is added again', async () => {
    let fail = true;
    const page = translatingPage({
      bridge: translator((args) => {
        if (fail) throw '翻译服务不可用';
        return `zh:${args.text}`;
      }),
    });
    const bubble = addIncoming(page, 'hello');
    await settle();
    assert.equal(bubble.hasAttribute('data-translated'), false);
    assert.deepEqual(warnings(page).map((l) => l.args), [['[talv-translate]', '翻译服务不可用']]);
    fail = false;
    bubble.firstChild.replaceWith(bubble.firstChild.cloneNode(true));
    await settle();
    assert.equal(translateCalls(page).length, 2);
    assert.equal(bubble.lastElementChild.textContent, '💡 zh:hello');
    page.close();
  });

  test('which failures reach the console', async () => {
    const cases = [
      ['plain text error', () => 'translation disabled', true],
      ['Error object "translation disabled"', (w) => new w.Error('translation disabled'), false],
      ['other Error object', (w) => new w.Error('boom'), true],
      ['no value', () => undefined, false],
    ];
    for (const [label, make, logged] of cases) {
      const page = translatingPage({ bridge: translator((args, w) => Promise.reject(make(w))) });
      addIncoming(page, 'hello');
      await settle();
      assert.equal(warnings(page).length, logged ? 1 : 0, label);
      page.close();
    }
  });

  test('a page without the page interface gets no translations and no console output', async () => {
    const page = translatingPage({ bridge: false });
    const bubble = addIncoming(page, 'hello');
    await settle();
    assert.equal(bubble.hasAttribute('data-translated'), false);
    assert.equal(warnings(page).length, 0);
    assert.deepEqual(page.pageErrors, []);
    page.close();
  });

  test('text elements share their bubble; a text element without one is its own bubble', async () => {
    const page = translatingPage();
    const doc = page.document;
    doc.body.innerHTML = `
      <div class="message-in" id="two"><span class="selectable-text">first part</span><div class="text-content">second part</div></div>
      <div id="wide" class="conversationMessages">
        <p class="selectable-text">one of many</p><p data-testid="msg-text">two of many</p>
      </div>
      <section><span class="fooMessageTextBar" id="lone">all alone</span></section>`;
    await settle();
    // Nodes set through innerHTML arrive as one added subtree per child.
    assert.deepEqual(translateCalls(page).map((c) => c.args.text), ['first part', 'one of many', 'all alone']);
    const two = doc.getElementById('two');
    assert.equal(blocks(two).length, 1);
    assert.equal(two.lastElementChild.textContent, '💡 zh-CN:first part');
    assert.equal(doc.getElementById('wide').lastElementChild.textContent, '💡 zh-CN:one of many');
    const lone = doc.getElementById('lone');
    assert.equal(lone.getAttribute('data-translated'), 'true');
    assert.equal(lone.lastElementChild.className, '__talv_translation__');
    page.close();
  });

  test('message boxes, headers, footers, inputs and outgoing messages are never translated', async () => {
    const page = translatingPage();
    page.document.body.innerHTML = `
      <header><span class="selectable-text">header text</span></header>
      <footer><span class="selectable-text">footer text</span></footer>
      <div contenteditable="true"><span class="selectable-text">draft text</span></div>
      <textarea class="message-text">area text</textarea>
      <input class="message-text" value="input text">
      <div class="message-out"><span class="selectable-text">mine 1</span></div>
      <div class="row is-outgoing"><span class="selectable-text">mine 2</span></div>
      <div class="message-outgoing"><span class="selectable-text">mine 3</span></div>
      <div class="is_message_me"><span class="selectable-text">mine 4</span></div>
      <div class="message-in"><span class="selectable-text">theirs</span></div>
      <div contenteditable="false" class="message-in"><span class="selectable-text">read only</span></div>`;
    await settle();
    assert.deepEqual(translateCalls(page).map((c) => c.args.text), ['theirs', 'read only']);
    page.close();
  });

  test('a re-rendered message gets its block again from the cache', async () => {
    const page = translatingPage();
    addIncoming(page, 'hello again').remove();
    await settle();
    const rerendered = addIncoming(page, 'hello again');
    await settle();
    assert.equal(translateCalls(page).length, 1);
    assert.equal(rerendered.lastElementChild.textContent, '💡 zh-CN:hello again');
    page.close();
  });

  test('a bubble whose mark was stripped keeps one block, with its text replaced', async () => {
    let n = 0;
    const page = translatingPage({ bridge: translator((args) => `v${++n}:${args.text}`) });
    const bubble = addIncoming(page, 'first words');
    await settle();
    bubble.removeAttribute('data-translated');
    bubble.firstChild.textContent = 'second words';
    bubble.firstChild.replaceWith(bubble.firstChild.cloneNode(true));
    await settle();
    assert.deepEqual(blocks(bubble).map((b) => b.textContent), ['💡 v2:second words']);
    assert.equal(bubble.lastElementChild, blocks(bubble)[0]);
    page.close();
  });

  test('a text element that is its own bubble is read without our block after its mark was stripped', async () => {
    const cases = [
      { name: 'same text', change: null, calls: ['all alone'], block: '💡 v1:all alone' },
      { name: 'changed text', change: 'alone again', calls: ['all alone', 'alone again'], block: '💡 v2:alone again' },
    ];
    for (const c of cases) {
      let n = 0;
      const page = translatingPage({ bridge: translator((args) => `v${++n}:${args.text}`) });
      page.document.body.innerHTML = '<section><span class="fooMessageTextBar" id="lone">all alone</span></section>';
      await settle();
      const lone = page.document.getElementById('lone');
      // The platform strips the mark, may change the text, and puts the element back.
      lone.removeAttribute('data-translated');
      if (c.change) lone.firstChild.textContent = c.change;
      lone.parentElement.appendChild(lone);
      await settle();
      assert.deepEqual(translateCalls(page).map((call) => call.args.text), c.calls, c.name);
      assert.deepEqual(blocks(lone).map((b) => b.textContent), [c.block], c.name);
      page.close();
    }
  });

  test('requests for the same text share one pending request', async () => {
    let release;
    const gate = new Promise((resolve) => { release = resolve; });
    const page = translatingPage({ bridge: translator((args) => gate.then(() => `zh:${args.text}`)) });
    const a = addIncoming(page, 'same words');
    const b = addIncoming(page, 'same words');
    await settle();
    assert.equal(translateCalls(page).length, 1);
    release();
    await settle();
    assert.equal(a.lastElementChild.textContent, '💡 zh:same words');
    assert.equal(b.lastElementChild.textContent, '💡 zh:same words');
    page.close();
  });

  test('the cache keeps 200 texts, first in first out, and a hit does not refresh an entry', async () => {
    const page = translatingPage();
    const texts = Array.from({ length: 201 }, (_, i) => `text number ${i}`);
    for (const text of texts.slice(0, 200)) addIncoming(page, text);
    await settle();
    addIncoming(page, texts[0]); // a hit on the oldest entry
    await settle();
    assert.equal(translateCalls(page).length, 200);
    addIncoming(page, texts[200]); // the 201st distinct text drops the oldest
    await settle();
    addIncoming(page, texts[1]);
    addIncoming(page, texts[0]);
    await settle();
    assert.deepEqual(translateCalls(page).slice(200).map((c) => c.args.text), [texts[200], texts[0]]);
    page.close();
  });

  test('the cache keeps language pairs apart, and a new pair leaves marked bubbles alone', async () => {
    const page = translatingPage();
    const first = addIncoming(page, 'bonjour');
    await settle();
    page.window.__TRANSLATE_CONFIG__ = { enabled: true, sourceLang: 'fr', targetLang: 'en' };
    const second = addIncoming(page, 'bonjour');
    await settle();
    assert.deepEqual(translateCalls(page).map((c) => c.args), [
      { text: 'bonjour', sourceLang: 'auto', targetLang: 'zh-CN' },
      { text: 'bonjour', sourceLang: 'fr', targetLang: 'en' },
    ]);
    assert.equal(first.lastElementChild.textContent, '💡 zh-CN:bonjour');
    assert.equal(second.lastElementChild.textContent, '💡 en:bonjour');
    page.close();
  });

  test('turning translation on translates only messages added afterwards', async () => {
    const page = translatingPage({ config: { enabled: false, sourceLang: 'auto', targetLang: 'zh-CN' } });
    addIncoming(page, 'already here');
    await settle();
    page.window.__TRANSLATE_CONFIG__ = { ...ON };
    addIncoming(page, 'arrives later');
    await settle();
    assert.deepEqual(translateCalls(page).map((c) => c.args.text), ['arrives later']);
    page.window.__TRANSLATE_CONFIG__ = { ...ON, enabled: false };
    addIncoming(page, 'after turning off');
    await settle();
    assert.equal(translateCalls(page).length, 1);
    assert.equal(blocks(page.document).length, 1);
    page.close();
  });
});

describe('configuration refresh', () => {
  test('takes the runtime settings and scans the whole page once loaded', async () => {
    const page = jsdomPage({
      html: '<body><div class="message-in"><span class="selectable-text">on screen</span></div></body>',
      bridge: async (name, args) => (name === 'get_runtime_config' ? { enabled: true, targetLang: 'en' } : `en:${args.text}`),
    });
    page.run('translate');
    await settle();
    assert.deepEqual(page.calls.map((c) => c.name), ['get_runtime_config', 'translate_text']);
    assert.deepEqual({ ...page.window.__TRANSLATE_CONFIG__ }, { enabled: true, sourceLang: 'auto', targetLang: 'en' });
    assert.equal(blocks(page.document)[0].textContent, '💡 en:on screen');
    page.close();
  });

  test('a failed refresh keeps the injected configuration', async () => {
    const page = translatingPage({ config: { enabled: true, sourceLang: 'ja', targetLang: 'ko' } });
    await settle();
    assert.equal(page.calls[0].name, 'get_runtime_config');
    assert.deepEqual({ ...page.window.__TRANSLATE_CONFIG__ }, { enabled: true, sourceLang: 'ja', targetLang: 'ko' });
    page.close();
  });
});

describe('Alt+Enter in a textarea', () => {
  function composePage(options) {
    const page = translatingPage(options);
    const box = page.document.createElement('textarea');
    page.document.body.appendChild(box);
    const seen = [];
    page.document.body.addEventListener('keydown', (e) => seen.push(e.key));
    const inputs = [];
    box.addEventListener('input', () => inputs.push(box.value));
    return { page, box, seen, inputs };
  }

  test('replaces the value with the translation and raises one input event, sending nothing', async () => {
    const { page, box, seen, inputs } = composePage({ bridge: translator((args) => `${args.targetLang}:${args.text}`) });
    box.value = '  how are you  ';
    const event = altEnter(box);
    assert.equal(event.defaultPrevented, true);
    await settle();
    assert.equal(box.value, 'zh-CN:how are you');
    assert.deepEqual(inputs, ['zh-CN:how are you']);
    assert.deepEqual(seen, []);
    assert.equal(page.document.activeElement, box);
    page.close();
  });

  test('which key combinations act', async () => {
    const cases = [
      [{ key: 'Enter', altKey: true }, true],
      [{ key: 'Enter', altKey: true, ctrlKey: true }, true],
      [{ key: 'Enter', altKey: true, metaKey: true }, true],
      [{ key: 'Enter', altKey: true, shiftKey: true }, false],
      [{ key: 'Enter', altKey: false }, false],
      [{ key: 'a', altKey: true }, false],
    ];
    for (const [keys, acts] of cases) {
      const { page, box, seen } = composePage();
      box.value = 'hello';
      const event = altEnter(box, keys);
      await settle();
      assert.equal(event.defaultPrevented, acts, JSON.stringify(keys));
      assert.equal(box.value, acts ? 'zh-CN:hello' : 'hello', JSON.stringify(keys));
      assert.equal(seen.length, acts ? 0 : 1, JSON.stringify(keys));
      page.close();
    }
  });

  test('an empty box swallows the key and sends nothing', async () => {
    const { page, box, seen } = composePage();
    box.value = '   ';
    assert.equal(altEnter(box).defaultPrevented, true);
    await settle();
    assert.equal(translateCalls(page).length, 0);
    assert.deepEqual(seen, []);
    page.close();
  });

  test('with translation off the key reaches the page untouched', async () => {
    const { page, box, seen } = composePage({ config: { enabled: false } });
    box.value = 'hello';
    assert.equal(altEnter(box).defaultPrevented, false);
    await settle();
    assert.deepEqual(seen, ['Enter']);
    assert.equal(translateCalls(page).length, 0);
    page.close();
  });

  test('outside a message box the key passes', async () => {
    const { page, seen } = composePage();
    const div = page.document.createElement('div');
    div.textContent = 'plain';
    page.document.body.appendChild(div);
    assert.equal(altEnter(div).defaultPrevented, false);
    assert.deepEqual(seen, ['Enter']);
    page.close();
  });

  test('a result that arrives after the user changed the box is dropped', async () => {
    const cases = [
      ['typed on', (box) => { box.value = 'hello, and more'; }, 'hello, and more'],
      ['cleared', (box) => { box.value = ''; }, ''],
      ['box gone', (box) => { box.remove(); }, 'hello'],
      ['only spaces added', (box) => { box.value = '  hello '; }, 'zh:hello'],
    ];
    for (const [label, change, expected] of cases) {
      let release;
      const gate = new Promise((resolve) => { release = resolve; });
      const { page, box, inputs } = composePage({ bridge: translator((args) => gate.then(() => `zh:${args.text}`)) });
      box.value = 'hello';
      altEnter(box);
      await settle();
      change(box);
      release();
      await settle();
      assert.equal(box.value, expected, label);
      assert.equal(inputs.length, expected === 'zh:hello' ? 1 : 0, label);
      page.close();
    }
  });

  test('a text past 2000 UTF-16 units is not sent; the box keeps it and the console says why', async () => {
    for (const [text, sent] of [['好'.repeat(2000), true], ['好'.repeat(2001), false], ['😀'.repeat(1001), false], ['x'.repeat(5_000_000), false]]) {
      const { page, box } = composePage();
      box.value = text;
      const event = altEnter(box);
      assert.equal(event.defaultPrevented, true);
      await settle();
      assert.equal(translateCalls(page).length, sent ? 1 : 0, `${text.length} units`);
      assert.equal(box.value, sent ? `zh-CN:${text}` : text);
      assert.deepEqual(warnings(page).map((l) => l.args.join(' ')),
        sent ? [] : ['[talv-translate] outgoing: the text is longer than 2000 UTF-16 units and was not sent']);
      page.close();
    }
  });

  test('a failure keeps the text and is logged as outgoing', async () => {
    const { page, box } = composePage({ bridge: translator(() => { throw '未登录'; }) });
    box.value = 'hello';
    altEnter(box);
    await settle();
    assert.equal(box.value, 'hello');
    assert.deepEqual(warnings(page).map((l) => l.args), [['[talv-translate]', 'outgoing:', '未登录']]);
    page.close();
  });
});

describe('pace of requests', () => {
  // A bridge that holds every translate_text answer until release(n) lets n of them go, oldest first.
  function heldBridge() {
    const held = [];
    const bridge = (name, args) =>
      name === 'translate_text' ? new Promise((resolve) => held.push(() => resolve(`译:${args.text}`))) : Promise.reject('bridge not ready');
    const release = (n = held.length) => held.splice(0, n).forEach((go) => go());
    return { bridge, held, release };
  }
  const bubbles = (page, n, prefix = 'message') => {
    const doc = page.document;
    const list = doc.createElement('div');
    for (let i = 0; i < n; i++) addIncoming(page, `${prefix} ${i}`, { parent: list });
    doc.body.appendChild(list);
  };

  test('a chat of 200 messages opened at once is translated whole, 16 at a time, without waiting for the clock', async () => {
    const h = heldBridge();
    const page = translatingPage({ timers: true, bridge: h.bridge });
    bubbles(page, 200);
    await settle();
    assert.equal(translateCalls(page).length, 16);
    for (let round = 0; round < 30 && h.held.length; round++) {
      h.release();
      await settle();
    }
    assert.equal(translateCalls(page).length, 200);
    assert.equal(blocks(page.document.body).length, 200);
    page.close();
  });

  test('past the burst the rest waits in order and goes at 5 a second; none is dropped', async () => {
    const page = translatingPage({ timers: true });
    bubbles(page, 260);
    for (let i = 0; i < 20; i++) await settle();
    assert.equal(translateCalls(page).length, 200);
    await page.clock.tickAsync(1000);
    for (let i = 0; i < 5; i++) await settle();
    assert.equal(translateCalls(page).length, 205);
    await page.clock.tickAsync(11000);
    for (let i = 0; i < 5; i++) await settle();
    const texts = translateCalls(page).map((c) => c.args.text);
    assert.deepEqual(texts, Array.from({ length: 260 }, (_, i) => `message ${i}`));
    assert.equal(blocks(page.document.body).length, 260);
    page.close();
  });

  test('a page that keeps making bubbles for 10 s gets at most the burst and 5 a second', async () => {
    const page = translatingPage({ timers: true });
    for (let ms = 0; ms < 10000; ms += 50) {
      bubbles(page, 8, `flood ${ms}`);
      await settle();
      await page.clock.tickAsync(50);
    }
    const sent = translateCalls(page).length;
    assert.ok(sent >= 240 && sent <= 251, `${sent} requests`);
    // The waiting line is bounded: the bubbles beyond it are left unmarked, without a console line.
    const marked = page.document.querySelectorAll('[data-translated="true"]').length;
    assert.ok(marked <= sent + 1000, `${marked} marked`);
    assert.deepEqual(warnings(page), []);
    page.close();
  });

  test('bubbles waiting when translation is turned off are never sent, and stay unmarked', async () => {
    const page = translatingPage({ timers: true });
    bubbles(page, 210);
    for (let i = 0; i < 20; i++) await settle();
    assert.equal(translateCalls(page).length, 200);
    page.window.__TRANSLATE_CONFIG__ = { enabled: false, sourceLang: 'auto', targetLang: 'zh-CN' };
    await page.clock.tickAsync(5000);
    for (let i = 0; i < 5; i++) await settle();
    assert.equal(translateCalls(page).length, 200);
    assert.equal(page.document.querySelectorAll('[data-translated="true"]').length, 200);
    assert.deepEqual(warnings(page), []);
    page.close();
  });

  test('Alt+Enter goes before the bubbles that wait', async () => {
    const h = heldBridge();
    const page = translatingPage({ timers: true, bridge: h.bridge });
    const box = page.document.createElement('textarea');
    page.document.body.appendChild(box);
    bubbles(page, 40);
    await settle();
    assert.equal(translateCalls(page).length, 16);
    box.value = 'my own words';
    altEnter(box);
    h.release(1);
    await settle();
    assert.equal(translateCalls(page)[16].args.text, 'my own words');
    h.release();
    await settle();
    assert.equal(box.value, '译:my own words');
    page.close();
  });
});

describe('hostile pages', () => {
  test('a configuration getter that throws never breaks the page', async () => {
    const page = jsdomPage();
    Object.defineProperty(page.window, '__TRANSLATE_CONFIG__', {
      configurable: false,
      get() { throw new Error('nope'); },
    });
    page.run('translate');
    addIncoming(page, 'hello');
    const box = page.document.createElement('textarea');
    box.value = 'hi there';
    page.document.body.appendChild(box);
    assert.equal(altEnter(box).defaultPrevented, false);
    await settle();
    assert.equal(translateCalls(page).length, 0);
    assert.deepEqual(page.pageErrors, []);
    page.close();
  });

  test('a configuration whose fields throw is treated as off', async () => {
    const page = jsdomPage();
    page.run('translate');
    page.window.__TRANSLATE_CONFIG__ = { get enabled() { throw new Error('nope'); } };
    addIncoming(page, 'hello');
    await settle();
    assert.equal(translateCalls(page).length, 0);
    assert.deepEqual(page.pageErrors, []);
    page.close();
  });

  test('a page that replaces MutationObserver after install is still observed', async () => {
    const page = jsdomPage();
    page.window.__TRANSLATE_CONFIG__ = { ...ON };
    page.run('translate');
    page.window.MutationObserver = function () { throw new Error('no observers for you'); };
    addIncoming(page, 'hello');
    await settle();
    assert.equal(translateCalls(page).length, 1);
    page.close();
  });

  test('a 10 MB message is not sent and does not break the page', async () => {
    const page = translatingPage();
    addIncoming(page, 'x'.repeat(10 * 1024 * 1024));
    addIncoming(page, 'small one');
    await settle();
    assert.deepEqual(translateCalls(page).map((c) => c.args.text), ['small one']);
    assert.deepEqual(page.pageErrors, []);
    page.close();
  });
});
