import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { jsdomPage } from './support/jsdom_page.js';
import { scriptText } from './support/scripts.js';

// The snippets the profile sync evaluates after the reader, byte for byte.
const TICK_SCRIPT = 'try{window.__TALV_PROFILE_TICK__&&window.__TALV_PROFILE_TICK__()}catch(e){}';
// What the program evaluates for the record, and lets cross to it.
const READ_BACK_SCRIPT = scriptText('profile_read_back');

const NOW = 1_700_000_000_000;

// A page at url with body html and the reader installed under fake timers.
function readerPage(url, html = '') {
  const page = jsdomPage({ url, timers: true, now: NOW, bridge: false, html: `<!doctype html><html><body>${html}</body></html>` });
  page.run('profile_reader');
  return page;
}

const profile = (page) => ({ ...page.window.__TALV_PROFILE__ });
const names = (page) => {
  const { nickname, username, source } = page.window.__TALV_PROFILE__;
  return { nickname, username, source };
};
// What the first tick of a page with this markup finds.
function readOnce(url, html) {
  const page = readerPage(url, html);
  const found = names(page);
  page.close();
  return found;
}

const TELEGRAM = 'https://web.telegram.org/a/';
const WHATSAPP = 'https://web.whatsapp.com/';
const WEIBO = 'https://weibo.com/u/1';
const GENERIC = 'https://chat.example.test/';

describe('install and ticks', () => {
  test('installs the globals and ticks once at once, with the record keys in order', () => {
    const page = readerPage(GENERIC);
    const w = page.window;
    assert.equal(w.__TALV_PROFILE_WATCH__, true);
    assert.equal(typeof w.__TALV_PROFILE_TICK__, 'function');
    assert.deepEqual(Object.keys(w.__TALV_PROFILE__), ['nickname', 'username', 'source', 'updatedAt']);
    assert.deepEqual(profile(page), { nickname: null, username: null, source: 'generic', updatedAt: NOW });
    page.close();
  });

  test('ticks every 2000 ms and 300 ms after the last change of a burst', async () => {
    const page = readerPage(GENERIC);
    const { clock, window } = page;
    clock.tick(1999);
    assert.equal(window.__TALV_PROFILE__.updatedAt, NOW);
    clock.tick(1);
    assert.equal(window.__TALV_PROFILE__.updatedAt, NOW + 2000);

    for (let i = 0; i < 3; i++) {
      page.document.body.appendChild(page.document.createElement('div'));
      await Promise.resolve(); // let the observer see each change on its own
      clock.tick(100);
    }
    // 2300: the burst ended at 2200, so its tick is due at 2500, not before.
    assert.equal(window.__TALV_PROFILE__.updatedAt, NOW + 2000);
    assert.equal(typeof window.__TALV_PROFILE_MO__, 'number');
    clock.tick(200);
    assert.equal(window.__TALV_PROFILE__.updatedAt, NOW + 2500);
    page.close();
  });

  test('evaluating the reader again only ticks: no second interval or observer', async () => {
    const page = readerPage(GENERIC);
    const { clock } = page;
    const timers = clock.countTimers();
    clock.tick(500);
    page.run('profile_reader');
    assert.equal(page.window.__TALV_PROFILE__.updatedAt, NOW + 500);
    assert.equal(clock.countTimers(), timers);
    page.document.body.appendChild(page.document.createElement('p'));
    await Promise.resolve();
    assert.equal(clock.countTimers(), timers + 1); // one debounce timer, from one observer
    page.close();
  });

  test('the sync snippets tick and read the record back', () => {
    const page = readerPage(TELEGRAM, '<div class="settings-main"><div class="fullName">Alice</div></div>');
    page.clock.tick(42);
    page.eval(TICK_SCRIPT);
    assert.equal(page.window.__TALV_PROFILE__.updatedAt, NOW + 42);
    page.clock.tick(1);
    const back = page.eval(READ_BACK_SCRIPT);
    assert.equal(page.window.__TALV_PROFILE__.updatedAt, NOW + 43);
    // Only the three names cross; the time of the tick stays in the page.
    assert.deepEqual({ ...back }, { nickname: 'Alice', username: null, source: 'telegram' });
    page.close();
  });

  test('without a root element the observer is skipped and the interval keeps the record current', () => {
    const page = jsdomPage({ url: GENERIC, timers: true, now: NOW, bridge: false });
    page.document.removeChild(page.document.documentElement);
    page.run('profile_reader');
    page.clock.tick(2000);
    assert.equal(page.window.__TALV_PROFILE__.updatedAt, NOW + 2000);
    assert.deepEqual(page.pageErrors, []);
    page.close();
  });

  test('a name once found survives ticks that find nothing; a new name replaces it', () => {
    const page = readerPage(TELEGRAM, `
      <div class="settings-main" id="panel"><div class="fullName">Alice Smith</div>
        <div class="ProfileInfo"><span class="username">@alice_s</span></div></div>`);
    assert.deepEqual(names(page), { nickname: 'Alice Smith', username: 'alice_s', source: 'telegram' });
    page.document.getElementById('panel').remove();
    page.clock.tick(2000);
    assert.deepEqual(names(page), { nickname: 'Alice Smith', username: 'alice_s', source: 'telegram' });
    page.document.body.innerHTML = '<div class="settings-main"><div class="fullName">Alice S.</div></div>';
    page.clock.tick(2000);
    assert.deepEqual(names(page), { nickname: 'Alice S.', username: 'alice_s', source: 'telegram' });
    page.close();
  });
});

describe('cleaning', () => {
  test('candidate texts', () => {
    const long = 'x'.repeat(70);
    const cases = [
      ['  Alice \n\t  Smith  ', 'Alice Smith'],
      [long, 'x'.repeat(64)],
      [`${'y'.repeat(63)}😀tail`, 'y'.repeat(63)], // the 64th unit is a high surrogate
      [`${'y'.repeat(62)}😀tail`, `${'y'.repeat(62)}😀`],
      ['Settings', null],
      ['SAVED MESSAGES', null],
      ['saved   messages', null],
      ['设置', null],
      ['Premium', null],
      ['https://example.test/me', null],
      ['HTTP://example.test', null],
      ['httpster', 'httpster'],
      ['   ', null],
    ];
    for (const [text, expected] of cases) {
      const doc = `<h1>${text}</h1>`;
      assert.equal(readOnce(GENERIC, doc).nickname, expected, JSON.stringify(text));
    }
  });

  test('element text: title first, own text of a small container over nested labels', () => {
    const cases = [
      ['<h1 title="From Title">Shown text</h1>', 'From Title'],
      ['<h1 title="">Shown text</h1>', 'Shown text'],
      ['<h1 title="From Title">Own <small>badge</small> words</h1>', 'Own words'],
      ['<h1>Zed<span>1</span><span>2</span><span>3</span></h1>', 'Zed'],
      ['<h1>Zed<span>1</span><span>2</span><span>3</span><span>4</span></h1>', 'Zed1234'],
      ['<h1> <span>Inner Name</span></h1>', 'Inner Name'],
    ];
    for (const [html, expected] of cases) assert.equal(readOnce(GENERIC, html).nickname, expected, html);
  });
});

describe('rule sets', () => {
  test('Telegram', () => {
    const cases = [
      ['settings panel name and user name', `
        <div class="settings-main"><div class="fullName">Alice Smith</div></div>
        <div class="ProfileInfo"><div class="username">@alice_s</div></div>`, { nickname: 'Alice Smith', username: 'alice_s' }],
      ['profile info title', '<div class="ProfileInfo"><div class="title">Bob</div></div>', { nickname: 'Bob', username: null }],
      ['short link with a query', '<div class="fullName">Bob</div><a href="https://t.me/bob_b?start=1">t.me/bob_b?start=1</a>',
        { nickname: 'Bob', username: 'bob_b' }],
      ['short link in a link title', '<div class="fullName">Bob</div><a href="https://t.me/bob_b" title="https://t.me/bob_b">x</a>',
        { nickname: 'Bob', username: null }],
      ['short link inside a user-name text', '<div class="fullName">Bob</div><span class="username">@t.me/bobby#x</span>',
        { nickname: 'Bob', username: 'bobby' }],
      ['status line', '<div class="info"><div class="nm">Carol</div><span>last seen recently</span></div>', { nickname: 'Carol', username: null }],
      ['heading in the right column', '<div id="RightColumn"><h3>Dave</h3><p>@dave</p></div>', { nickname: 'Dave', username: null }],
      ['heading outside any profile box', '<div><h3>Dave</h3><p>@dave</p></div>', { nickname: null, username: null }],
      ['junk headings only', '<div class="Settings"><h2>Settings</h2><h3>saved messages</h3><p>online</p></div>', { nickname: null, username: null }],
    ];
    for (const [label, html, expected] of cases) {
      assert.deepEqual(readOnce(TELEGRAM, html), { ...expected, source: 'telegram' }, label);
    }
  });

  test('which host takes which rules', () => {
    const cases = [
      ['https://web.telegram.org/k/', 'telegram'],
      ['https://t.me/somebody', 'telegram'],
      ['https://web.t.me/', 'telegram'],
      ['https://WEB.WhatsApp.com/', 'whatsapp'],
      ['https://m.weibo.cn/', 'weibo'],
      ['https://chat.meta.test/', 'generic'], // contains the letters "t.me" but is not that domain
      ['https://discord.com/app', 'generic'],
    ];
    for (const [url, source] of cases) assert.equal(readOnce(url, '').source, source, url);
  });

  test('WhatsApp, in selector order, never with a user name', () => {
    const cases = [
      ['<div data-testid="drawer-left"><header><span dir="auto">Eve Drawer</span></header></div><div id="side"><header><span dir="auto">Eve Side</span></header></div>', 'Eve Drawer'],
      ['<div id="side"><header><span dir="auto">Eve Side</span></header></div><span class="username">@eve</span>', 'Eve Side'],
      ['<div data-testid="chatlist-header"><span dir="auto">Eve List</span></div>', 'Eve List'],
      ['<header><span title="Eve Title"></span></header>', 'Eve Title'],
      ['<div data-testid="default-user">Eve Default</div>', 'Eve Default'],
      ['<div id="side"><header><span dir="auto">WhatsApp</span></header></div>', null],
    ];
    for (const [html, nickname] of cases) {
      assert.deepEqual(readOnce(WHATSAPP, html), { nickname, username: null, source: 'whatsapp' }, html);
    }
  });

  test('Weibo', () => {
    const cases = [
      ['<a class="gn_name" title="Frank">F</a>', 'Frank'],
      ['<div class="ProfileHeader_box"><span class="ProfileHeader_nameText">Frank2</span></div>', 'Frank2'],
      ['<div class="woo-box-flex"><span class="woo-font">Frank3</span></div>', 'Frank3'],
      ['<a aria-label="Frank4">F4</a>', 'F4'],
    ];
    for (const [html, nickname] of cases) {
      assert.deepEqual(readOnce(WEIBO, html), { nickname, username: null, source: 'weibo' }, html);
    }
  });

  test('generic pages: the status line first, then headings and profile names', () => {
    const cases = [
      ['<div class="card"><h2>Grace</h2><span>online</span></div><h1>Site Title</h1>', 'Grace'],
      // The outer box is walked first, and the element before it is the first candidate.
      ['<h1>Site Title</h1><div class="card"><h2>Grace</h2><span>online</span></div>', 'Site Title'],
      ['<div class="row"><span class="who">Heidi</span><span>Active 5 minutes ago</span></div>', 'Heidi'],
      ['<h1>Site Title</h1>', 'Site Title'],
      ['<div class="profile-card"><span class="display-name">Ivan</span></div>', 'Ivan'],
      ['<p>Nothing to see</p>', null],
    ];
    for (const [html, nickname] of cases) {
      assert.deepEqual(readOnce(GENERIC, html), { nickname, username: null, source: 'generic' }, html);
    }
  });
});

describe('hostile pages', () => {
  test('the read-back lets at most 4096 units of a record cross, and nothing of it that is no name', () => {
    const page = jsdomPage({ bridge: false });
    const readBack = (record) => {
      page.window.__TALV_PROFILE__ = record;
      const back = page.eval(READ_BACK_SCRIPT);
      return back && typeof back === 'object' ? { ...back } : back;
    };
    const names = (nickname, username = null, source = null) => ({ nickname, username, source });
    const cases = [
      [names('N'.repeat(4096)), names('N'.repeat(4096))],
      [names('N'.repeat(4000), 'u'.repeat(89), 'generic'), names('N'.repeat(4000), 'u'.repeat(89), 'generic')],
      [names('N'.repeat(4000), 'u'.repeat(90), 'generic'), { dropped: 4097 }],
      [names('N'.repeat(20_000_000)), { dropped: 20_000_000 }],
      [{ nickname: 'Ann', updatedAt: { deep: 'x'.repeat(1_000_000) }, extra: 'y'.repeat(1_000_000) }, names('Ann')],
      [{}, names(null)],
      [{ nickname: 5 }, null],
      [{ username: ['a'] }, null],
      [{ source: { toString: () => 'x' } }, null],
      [{ nickname: new String('boxed') }, null],
      ['{"nickname":"Ann"}', '{"nickname":"Ann"}'],
      ['x'.repeat(5000), { dropped: 5000 }],
      [7, null],
      [null, null],
    ];
    // Long texts are compared by their first unit and length, to keep a failure's report short.
    const brief = (v) => JSON.stringify(v, (k, x) => (typeof x === 'string' && x.length > 20 ? `${x[0]}×${x.length}` : x));
    for (const [record, want] of cases) assert.equal(brief(readBack(record)), brief(want));
    // A getter is read once: what was measured is what crosses.
    let reads = 0;
    page.window.__TALV_PROFILE__ = { get nickname() { reads += 1; return reads === 1 ? 'short' : 'N'.repeat(1e6); } };
    assert.deepEqual({ ...page.eval(READ_BACK_SCRIPT) }, names('short'));
    // A page whose tick or record throws gives none.
    page.window.__TALV_PROFILE_TICK__ = () => { throw new Error('no'); };
    assert.equal(page.eval(READ_BACK_SCRIPT), null);
    page.close();
  });

  test('a 10 MB text and 50,000 elements still give a tick that ends, without errors', () => {
    const page = readerPage(GENERIC);
    const doc = page.document;
    const deep = doc.createElement('div');
    let inner = deep;
    for (let i = 0; i < 5; i++) inner = inner.appendChild(doc.createElement('div'));
    inner.textContent = 'z'.repeat(10 * 1024 * 1024);
    doc.body.appendChild(deep);
    const list = doc.createElement('section');
    for (let i = 0; i < 50000; i++) list.appendChild(doc.createElement('span')).textContent = `row ${i}`;
    doc.body.appendChild(list);
    const row = doc.createElement('div');
    row.innerHTML = '<span class="name">Kim</span><span>online</span>';
    doc.body.prepend(row);
    page.clock.tick(2000);
    assert.deepEqual(names(page), { nickname: 'Kim', username: null, source: 'generic' });
    assert.equal(page.window.__TALV_PROFILE__.updatedAt, NOW + 2000);
    assert.deepEqual(page.pageErrors, []);
    page.close();
  });

  test('a page that breaks querySelectorAll, MutationObserver and its timers after install gets no errors', async () => {
    const page = readerPage(GENERIC, '<h1>Judy</h1>');
    const w = page.window;
    w.Document.prototype.querySelectorAll = () => { throw new Error('nope'); };
    w.MutationObserver = function () { throw new Error('nope'); };
    w.setTimeout = () => { throw new Error('nope'); };
    page.document.body.appendChild(page.document.createElement('div'));
    await Promise.resolve();
    page.clock.tick(4000);
    assert.deepEqual(names(page), { nickname: 'Judy', username: null, source: 'generic' });
    assert.deepEqual(page.pageErrors, []);
    page.close();
  });
});
