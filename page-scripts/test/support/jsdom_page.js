// A jsdom page for DOM-logic tests: fake page bridge, captured console, optional fake timers.
import { JSDOM, VirtualConsole } from 'jsdom';
import FakeTimers from '@sinonjs/fake-timers';
import { scriptText } from './scripts.js';

// options: html, url, timers (true = fake timers installed before any script), bridge (false = no
// window.__TALV_IPC__; otherwise a function (name, args) => value | Promise answering commands).
export function jsdomPage(options = {}) {
  const consoleLines = [];
  const virtualConsole = new VirtualConsole();
  for (const level of ['log', 'info', 'warn', 'error']) {
    virtualConsole.on(level, (...args) => consoleLines.push({ level, args }));
  }
  // Uncaught page errors (a script throwing into the page) land here.
  const pageErrors = [];
  virtualConsole.on('jsdomError', (err) => pageErrors.push(err));

  const dom = new JSDOM(options.html ?? '<!doctype html><html><head></head><body></body></html>', {
    url: options.url ?? 'https://chat.example.test/',
    runScripts: 'outside-only',
    pretendToBeVisual: true,
    virtualConsole,
  });
  const { window } = dom;
  const clock = options.timers
    ? FakeTimers.withGlobal(window).install({ now: options.now ?? 1_700_000_000_000, toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
    : null;

  const calls = [];
  let answer = options.bridge ?? defaultBridge;
  if (options.bridge !== false) {
    window.__TALV_IPC__ = {
      invoke(name, args) {
        calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
        return answer(name, args, window);
      },
    };
  }

  return {
    dom,
    window,
    document: window.document,
    clock,
    calls,
    consoleLines,
    pageErrors,
    setBridge(fn) { answer = fn; },
    run(name) { window.eval(scriptText(name)); },
    eval(source) { return window.eval(source); },
    close() { clock?.uninstall(); window.close(); },
  };
}

// translate_text answers "<targetLang>:<text>" at once; get_runtime_config fails like a bridge not ready yet.
export function defaultBridge(name, args) {
  if (name === 'translate_text') return Promise.resolve(`${args.targetLang}:${args.text}`);
  return Promise.reject('bridge not ready');
}

// Lets mutation observers and promise chains run (jsdom delivers both as microtasks/tasks).
export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}
