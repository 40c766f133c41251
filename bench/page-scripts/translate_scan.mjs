// Translation script in real Chromium: a whole-page scan of a 5,000-bubble conversation with a bridge that
// answers at once, against a bare querySelectorAll walk of the same DOM; the longest task of the scan; and
// the heap held by a full cache (200 entries of 2,000 units) against a plain Map of the same strings.
// Run: node bench/page-scripts/translate_scan.mjs   (needs `npm ci` in page-scripts)
import { launchChromium, openPage } from '../../page-scripts/test/support/chromium.js';
import { scriptText } from '../../page-scripts/test/support/scripts.js';

const BUBBLES = 5000;
const RUNS = 3;
const TEXT_SELECTOR =
  '.selectable-text,.message-text,.text-content,.translatable-message,[data-testid="msg-text"],[class*="MessageText"]';

function conversation() {
  const words = ['hello', 'shipping', 'tomorrow', 'price', 'please', 'confirm', 'order', 'thanks', 'size', 'colour'];
  let html = '<!doctype html><body><div id="chat">';
  for (let i = 0; i < BUBBLES; i++) {
    const side = i % 5 === 4 ? 'message-out' : 'message-in';
    let text = `${i}`;
    for (let w = 0; w < 3 + (i % 25); w++) text += ` ${words[(i * 7 + w) % words.length]}`;
    html += `<div class="row"><div class="${side}"><div class="copyable-text"><span class="selectable-text"><span>${text}</span></span></div><span class="meta">12:${String(i % 60).padStart(2, '0')}</span></div></div>`;
  }
  return `${html}</div></body>`;
}

// The bridge answers translate_text at once; get_runtime_config waits for the bench, so the scan it starts
// runs over a page that is already laid out, like the refresh after a normal load.
const BRIDGE = `(function () {
  var release;
  var config = new Promise(function (resolve) { release = resolve; });
  window.__releaseConfig = function () { release({ enabled: true, sourceLang: 'auto', targetLang: 'zh-CN' }); };
  window.__TALV_IPC__ = { invoke: function (name, args) {
    if (name === 'get_runtime_config') return config;
    return Promise.resolve(window.__answer ? window.__answer(args.text) : 'zh:' + args.text);
  } };
})();`;

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

async function scanRun(browser, html) {
  const s = await openPage(browser, { html, initScripts: [BRIDGE, scriptText('translate')] });
  const result = await s.page.evaluate(async ({ selector, expected }) => {
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    // Reference: a bare walk of the same DOM, best of several.
    const walks = [];
    for (let k = 0; k < 15; k++) {
      const t = performance.now();
      let n = 0;
      for (const el of document.querySelectorAll(selector)) n += el.textContent.length;
      walks.push(performance.now() - t);
      if (n === 0) throw new Error('empty fixture');
    }
    walks.sort((a, b) => a - b);

    const longTasks = [];
    const po = new PerformanceObserver((list) => { for (const e of list.getEntries()) longTasks.push(e.duration); });
    po.observe({ type: 'longtask' });
    let seen = 0;
    const done = new Promise((resolve) => {
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) if (n.className === '__talv_translation__') seen++;
        if (seen >= expected) resolve();
      }).observe(document.body, { childList: true, subtree: true });
    });
    const t0 = performance.now();
    window.__releaseConfig();
    await done;
    const scanMs = performance.now() - t0;
    await new Promise((r) => setTimeout(r, 100)); // let the long-task entries arrive
    po.disconnect();
    return { scanMs, walkMs: walks[Math.floor(walks.length / 2)], longestTaskMs: longTasks.length ? Math.max(...longTasks) : 0 };
  }, { selector: TEXT_SELECTOR, expected: BUBBLES - BUBBLES / 5 });
  await s.close();
  return result;
}

// Heap growth from filling the cache (or, for the reference, a plain Map with the same strings) on a fresh
// page: 200 bubbles with distinct 2,000-unit texts, translated into distinct 2,000-unit answers.
async function heapGrowth(browser, withScript) {
  const s = await openPage(browser, { initScripts: withScript ? [BRIDGE, scriptText('translate')] : [BRIDGE] });
  const cdp = await s.context.newCDPSession(s.page);
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize;
  };
  await s.page.evaluate(() => {
    // Flat strings built unit by unit (repeat/padEnd would share their halves and hide the size).
    window.__text = (i, tag) => {
      const head = tag + i + ':';
      const codes = [];
      for (let k = head.length; k < 2000; k++) codes.push(97 + ((i + k * 7) % 26));
      return head + String.fromCharCode.apply(null, codes);
    };
    window.__answer = (text) => window.__text(Number(text.slice(1, text.indexOf(':'))), 'T');
    window.__releaseConfig();
  });
  await s.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  const before = await heap();
  await s.page.evaluate(async (withScript) => {
    const chat = document.body;
    const reference = new Map();
    for (let i = 0; i < 200; i++) {
      const d = document.createElement('div');
      d.className = 'message-in';
      d.innerHTML = '<span class="selectable-text"></span>';
      d.firstChild.textContent = window.__text(i, 'S');
      chat.appendChild(d);
      if (!withScript) {
        const text = d.firstChild.innerText.trim();
        reference.set('zh-CN|auto|' + text, window.__answer(text));
      }
    }
    await new Promise((r) => setTimeout(r, 0));
    if (withScript && document.querySelectorAll('.__talv_translation__').length !== 200) throw new Error('cache not filled');
    window.__reference = reference;
    chat.textContent = ''; // only the cache (or the reference) keeps the strings now
  }, withScript);
  const after = await heap();
  await s.close();
  return after - before;
}

async function cacheMemory(browser) {
  return { cacheBytes: await heapGrowth(browser, true), referenceBytes: await heapGrowth(browser, false) };
}

const browser = await launchChromium();
try {
  const html = conversation();
  const runs = [];
  for (let i = 0; i < RUNS; i++) runs.push(await scanRun(browser, html));
  const scan = median(runs.map((r) => r.scanMs));
  const walk = median(runs.map((r) => r.walkMs));
  const longest = median(runs.map((r) => r.longestTaskMs));
  console.log(`translate scan, ${BUBBLES} bubbles (${BUBBLES - BUBBLES / 5} incoming), median of ${RUNS} pages`);
  console.log(`  scan until every block is shown: ${scan.toFixed(1)} ms`);
  console.log(`  bare querySelectorAll walk:      ${walk.toFixed(2)} ms`);
  console.log(`  ratio scan / walk:               ${(scan / walk).toFixed(1)}`);
  console.log(`  longest task during the scan:    ${longest ? `${longest.toFixed(1)} ms` : 'none over 50 ms'} (ratio to walk ${(longest / walk).toFixed(1)})`);
  const mem = await cacheMemory(browser);
  console.log('translation cache, 200 entries of 2,000 units');
  console.log(`  cache heap:            ${(mem.cacheBytes / 1024).toFixed(0)} KiB`);
  console.log(`  plain Map, same data:  ${(mem.referenceBytes / 1024).toFixed(0)} KiB`);
  console.log(`  ratio cache / Map:     ${(mem.cacheBytes / mem.referenceBytes).toFixed(2)}`);
} finally {
  await browser.close();
}
