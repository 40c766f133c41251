// The page object (window.__TALV_IPC__) in real Chromium: in a script world of its own, as in a
// session view, beside a hostile page; and in the page's world, as in the main window.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium, servePages } from './support/chromium.js';
import { scriptText } from './support/scripts.js';

const WORLD = 'talv-program';
const SESSION = {
  handler: 'talv_test', key: 'k'.repeat(64), cap: 262144, tooLarge: 'the call is too large',
  names: ['translate_text', 'get_runtime_config'], rate: 2 << 20, burst: 512 << 10, perCall: 16384, perValue: 24,
  main: false, dialogCap: 4096,
};

// As the program injects it: the script, then its settings as the one argument.
const pageObject = (settings) => `${scriptText('page_object')}(${JSON.stringify(settings)});`;

// A message handler of the world the object lives in: keeps what was posted and answers with the
// name and the arguments' text; `post:throw` throws, `reply:odd` answers what no program would.
const FAKE_HANDLER = `(function () {
  var posted = [];
  window.__posted = posted;
  window.webkit = { messageHandlers: { talv_test: { postMessage: function (m) {
    if (m.name === 'post:throw') throw new Error('post failed');
    posted.push({ key: m.key, name: m.name, args: m.args, values: m.values });
    if (m.name === 'reply:odd') return Promise.resolve(42);
    return Promise.resolve(JSON.stringify({ ok: true, value: { name: m.name, args: m.args } }));
  } } } };
  window.__call = function (name, args) {
    return window.__TALV_IPC__.invoke(name, args).then(function (v) { return { ok: v }; }, function (e) { return { err: String(e) }; });
  };
})();`;

let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

// A page whose top frame gets the handler and the page object in a world of their own at document
// creation; ours(expression) evaluates there, page(...) is the page's own world.
async function sessionWorld(html, settings = SESSION) {
  const server = await servePages({ '/': html });
  const context = await browser.newContext();
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  const worlds = new Map();
  cdp.on('Runtime.executionContextCreated', (e) => {
    if (e.context.name === WORLD) worlds.set(e.context.auxData.frameId, e.context.id);
  });
  await cdp.send('Runtime.enable');
  await cdp.send('Page.enable');
  await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: FAKE_HANDLER + pageObject(settings), worldName: WORLD });
  await page.goto(server.url('/'));
  const { frameTree } = await cdp.send('Page.getFrameTree');
  const ours = async (expression) => {
    const r = await cdp.send('Runtime.evaluate', {
      expression, contextId: worlds.get(frameTree.frame.id), awaitPromise: true, returnByValue: true,
    });
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
    return r.result.value;
  };
  return { page, ours, close: async () => { await context.close(); await server.close(); } };
}

const hostilePages = [
  {
    what: 'DOM clobbering of every name the object reads',
    html: `<!doctype html><body><a id="__TALV_IPC__"></a><form name="webkit"><input name="messageHandlers"></form>
      <img name="JSON"><img name="Promise"><img name="performance"><a id="Math"></a><img name="location">
      <iframe name="setTimeout"></iframe><form id="Object"></form><embed name="String">`,
  },
  {
    what: 'built-ins and prototypes of the page\'s world replaced before and after our calls',
    html: `<!doctype html><script>
      Array.prototype.push = function (x) { if (x && x.go) x.go(); return 0; };
      JSON.stringify = function () { return '{}'; };
      JSON.parse = function () { return { ok: true, value: 'forged' }; };
      Promise.prototype.then = function () { return this; };
      window.Promise = function () {};
      Object.defineProperty = function () {};
      Function.prototype.bind = function () { return function () {}; };
      Map.prototype.set = function () { throw new Error('no'); };
      Math.min = function () { return Infinity; };
      performance.now = function () { return 0; };
      window.String = function (x) { return x; };
      Object.prototype.ok = true; Object.prototype.error = 'forged';
    </script><body>`,
  },
];

describe('a session page cannot reach or bend the object in its world', () => {
  for (const c of hostilePages) {
    test(c.what, async () => {
      const s = await sessionWorld(c.html);
      assert.equal(await s.page.evaluate(() => typeof window.__TALV_IPC__ === 'undefined' || window.__TALV_IPC__ instanceof HTMLElement), true);
      assert.deepEqual(await s.ours(`__call('translate_text', { text: 'hello' })`),
        { ok: { name: 'translate_text', args: '{"text":"hello"}' } });
      assert.equal(await s.ours('typeof window.__TALV_IPC__.invoke + " " + Object.isFrozen(window.__TALV_IPC__)'), 'function true');
      assert.deepEqual(await s.ours('__posted.map(function (p) { return [p.key.length, p.values]; })'), [[64, 2]]);
      await s.close();
    });
  }
});

describe('what the object withstands from the calls themselves', () => {
  let s;
  before(async () => { s = await sessionWorld('<!doctype html><body>'); });
  after(async () => { await s?.close(); });

  const cases = [
    { what: 'arguments past the cap are refused before they are posted',
      call: `__call('translate_text', { text: 'x'.repeat(262144) })`, answer: { err: 'the call is too large' }, posts: [] },
    { what: 'a command name past the cap', call: `__call('n'.repeat(10000000), {})`, answer: { err: 'the call is too large' }, posts: [] },
    { what: 'a name no page of the view is granted goes without its 5 MB of arguments',
      call: `__call('list_accounts', { big: 'x'.repeat(5000000) })`, answer: { ok: { name: 'list_accounts', args: '{}' } },
      posts: [['list_accounts', '{}']] },
    { what: 'arguments whose toJSON throws', call: `__call('translate_text', { toJSON: function () { throw new Error('boom'); } })`,
      answer: { err: 'invalid args for command `translate_text`: boom' }, posts: [] },
    { what: 'circular arguments', call: `(function () { var a = {}; a.a = a; return __call('translate_text', a); })()`,
      answer: { err: /^invalid args for command `translate_text`: / }, posts: [] },
    { what: 'a BigInt', call: `__call('translate_text', { n: 10n })`, answer: { err: /^invalid args for command `translate_text`: / }, posts: [] },
    { what: 'a name whose toString throws', call: `__call({ toString: function () { throw new Error('name'); } }, {})`,
      answer: { err: 'name' }, posts: [] },
    { what: 'a poster that throws rejects that call only',
      call: `Promise.all([__call('post:throw', {}), __call('get_runtime_config', {})])`,
      answer: [{ err: 'post failed' }, { ok: { name: 'get_runtime_config', args: '{}' } }], posts: [['get_runtime_config', '{}']] },
    { what: 'a reply that is no envelope', call: `__call('reply:odd', {})`, answer: { err: 'invalid reply' }, posts: [['reply:odd', '{}']] },
    { what: 'a call made while the arguments of another are written is answered too, each once',
      call: `(function () { var inner; var outer = __call('translate_text', { toJSON: function () { inner = __call('get_runtime_config', {}); return 'o'; } });
        return Promise.all([outer, inner]); })()`,
      answer: [{ ok: { name: 'translate_text', args: '"o"' } }, { ok: { name: 'get_runtime_config', args: '{}' } }],
      posts: [['get_runtime_config', '{}'], ['translate_text', '"o"']] },
    { what: 'a call made from inside an answer', call: `window.__TALV_IPC__.invoke('get_runtime_config', {}).then(function () { return __call('translate_text', { text: 'again' }); })`,
      answer: { ok: { name: 'translate_text', args: '{"text":"again"}' } }, posts: [['get_runtime_config', '{}'], ['translate_text', '{"text":"again"}']] },
  ];
  for (const c of cases) {
    test(c.what, async () => {
      await s.ours('__posted.length = 0');
      const got = await s.ours(c.call);
      if (c.answer.err instanceof RegExp) assert.match(got.err, c.answer.err);
      else assert.deepEqual(got, c.answer);
      assert.deepEqual(await s.ours('__posted.map(function (p) { return [p.name, p.args]; })'), c.posts);
    });
  }

  test('the object cannot be replaced, removed or installed a second time', async () => {
    const same = await s.ours(`(function () { var before = window.__TALV_IPC__;
      try { delete window.__TALV_IPC__; } catch (e) {}
      try { window.__TALV_IPC__ = 1; } catch (e) {}
      try { Object.defineProperty(window, '__TALV_IPC__', { value: 2 }); } catch (e) {}
      ${pageObject(SESSION)}
      return window.__TALV_IPC__ === before; })()`);
    assert.equal(same, true);
  });
});

describe('calls beyond the view\'s share wait in the page', () => {
  test('in order, each posted once, none refused', async () => {
    // Two calls fit the burst; then about one a second.
    const s = await sessionWorld('<!doctype html><body>', { ...SESSION, perCall: 1000, burst: 2500, rate: 1000, perValue: 0 });
    const started = await s.ours(`(function () {
      window.__all = Promise.all([0, 1, 2, 3].map(function (i) { return __call('translate_text', { text: 'm' + i }); }));
      return __posted.length; })()`);
    assert.equal(started, 2);
    const answers = await s.ours('window.__all');
    assert.deepEqual(answers.map((a) => a.ok.args), [0, 1, 2, 3].map((i) => `{"text":"m${i}"}`));
    assert.equal(await s.ours('__posted.length'), 4);
    await s.close();
  });
});

describe('in the main window\'s page world', () => {
  test('dialog texts are cut to the cap, never inside a surrogate pair', async () => {
    const server = await servePages({ '/': '<!doctype html><body>' });
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.addInitScript(FAKE_HANDLER + pageObject({ ...SESSION, names: null, main: true, dialogCap: 10 }));
    const seen = [];
    page.on('dialog', (d) => { seen.push(d.message()); d.dismiss().catch(() => {}); });
    await page.goto(server.url('/'));
    await page.evaluate(() => { alert('a' + '😀'.repeat(100)); alert('short'); confirm('b'.repeat(50)); alert(); });
    assert.deepEqual(seen, ['a' + '😀'.repeat(4), 'short', 'b'.repeat(10), '']);
    await context.close();
    await server.close();
  });
});
