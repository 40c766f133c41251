import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import FakeTimers from '@sinonjs/fake-timers';
import { scriptText, fixture } from './whatsapp_support/page.js';

test('each edition script leaves no globals behind and keeps to strict mode', async () => {
  for (const name of ['whatsapp_autoreply', 'whatsapp_crm', 'whatsapp_broadcast']) {
    const src = scriptText(name);
    assert.match(src, /^\(function \(\) \{\n {2}'use strict';/, name);
    const dom = new JSDOM(fixture('chat.html'), { url: 'https://web.whatsapp.com/#chat=1', runScripts: 'outside-only' });
    const clock = FakeTimers.withGlobal(dom.window).install({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    const before = new Set(Object.getOwnPropertyNames(dom.window));
    dom.window.eval(src);
    await clock.tickAsync(5000);
    const added = Object.getOwnPropertyNames(dom.window).filter((k) => !before.has(k));
    assert.deepEqual(added, [], name);
    clock.uninstall();
    dom.window.close();
  }
});
