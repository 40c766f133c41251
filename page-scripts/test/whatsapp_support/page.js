// Loads one edition script into a jsdom page with fake timers, the way a session view
// runs it: evaluated before the page's own markup settles, on the page's only thread.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { JSDOM, VirtualConsole } from 'jsdom';
import FakeTimers from '@sinonjs/fake-timers';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { fireAnEvent } = require('jsdom/lib/jsdom/living/helpers/events.js');
const MouseEventImpl = require('jsdom/lib/jsdom/living/generated/MouseEvent.js');
const { implForWrapper } = require('jsdom/lib/jsdom/living/generated/utils.js');

const here = fileURLToPath(new URL('.', import.meta.url));
const root = `${here}../..`;

export function scriptText(name) {
  return readFileSync(`${root}/${name}.js`, 'utf8');
}

export function fixture(name) {
  return readFileSync(`${here}../fixtures/whatsapp/${name}`, 'utf8');
}

// A fixed local time, so working-hour checks do not depend on the machine's zone.
export function localTime(hour, minute = 0) {
  return new Date(2026, 2, 2, hour, minute, 0, 0).getTime();
}

// Options: script (file name without .js), html (full document), url, storage (key -> text,
// the profile folder's local storage carried over a reload), now (epoch ms), random (() => number),
// prompt (answers for window.prompt, in order).
export function openPage(opts) {
  const consoleLines = [];
  const pageErrors = [];
  const virtualConsole = new VirtualConsole();
  for (const level of ['log', 'info', 'warn', 'error']) {
    virtualConsole.on(level, (...args) => consoleLines.push({ level, args }));
  }
  // Exceptions the page would see as uncaught (event handlers, observers, timers).
  virtualConsole.on('jsdomError', (e) => pageErrors.push(e));

  const dom = new JSDOM(opts.html ?? '<!doctype html><html><body></body></html>', {
    url: opts.url ?? 'https://web.whatsapp.com/',
    runScripts: 'outside-only',
    pretendToBeVisual: true,
    virtualConsole,
  });
  const { window } = dom;
  for (const [k, v] of Object.entries(opts.storage ?? {})) window.localStorage.setItem(k, v);

  const clock = FakeTimers.withGlobal(window).install({
    now: opts.now ?? localTime(10),
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'],
  });
  window.Math.random = opts.random ?? (() => 0);

  const alerts = [];
  window.alert = (msg) => alerts.push(String(msg));
  const prompts = [];
  const answers = [...(opts.prompt ?? [])];
  window.prompt = (msg) => {
    prompts.push(String(msg));
    return answers.length ? answers.shift() : null;
  };

  const unhandled = [];
  const onUnhandled = (reason) => unhandled.push(reason);
  process.on('unhandledRejection', onUnhandled);

  window.eval(scriptText(opts.script));

  return {
    dom,
    window,
    document: window.document,
    clock,
    consoleLines,
    pageErrors,
    alerts,
    prompts,
    unhandled,
    answers,
    $: (sel) => window.document.querySelector(sel),
    $$: (sel) => [...window.document.querySelectorAll(sel)],
    storage: (key) => window.localStorage.getItem(key),
    // Copies local storage out, as the profile folder keeps it for the next document.
    savedStorage() {
      const out = {};
      for (let i = 0; i < window.localStorage.length; i += 1) {
        const k = window.localStorage.key(i);
        out[k] = window.localStorage.getItem(k);
      }
      return out;
    },
    // Lets mutation observers and promise chains run without moving the clock.
    async settle() {
      for (let i = 0; i < 5; i += 1) await new Promise((r) => setImmediate(r));
    },
    close() {
      process.off('unhandledRejection', onUnhandled);
      clock.uninstall();
      window.close();
    },
  };
}

// Types text into a field and leaves it, which is when the page reports a change.
export function commitField(page, field, value) {
  field.value = value;
  field.dispatchEvent(new page.window.Event('change', { bubbles: true }));
}

// The operator's own click: a trusted event, as the browser makes for real input (jsdom's own helper).
export function click(page, el) {
  fireAnEvent('click', implForWrapper(el), MouseEventImpl, { bubbles: true });
}

// The page's own click, as el.click() or dispatchEvent gives it: not trusted.
export function pageClick(page, el) {
  el.dispatchEvent(new page.window.MouseEvent('click', { bubbles: true }));
}
