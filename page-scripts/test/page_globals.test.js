// The three every-platform scripts share the page's global scope: they may add only the globals they own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { jsdomPage } from './support/jsdom_page.js';
import { scriptText } from './support/scripts.js';

test('each script adds only its own globals and no top-level bindings', () => {
  const cases = [
    ['translate', ['__TRANSLATE_CONFIG__']],
    ['fingerprint', []],
    ['profile_reader', ['__TALV_PROFILE_WATCH__', '__TALV_PROFILE__', '__TALV_PROFILE_TICK__']],
  ];
  for (const [name, owned] of cases) {
    const page = jsdomPage({ bridge: false, timers: true });
    const before = new Set(Object.getOwnPropertyNames(page.window));
    page.run(name);
    page.eval('var __probe = 1;'); // a later script of the page still declares what it likes
    const added = Object.getOwnPropertyNames(page.window).filter((k) => !before.has(k) && k !== '__probe');
    assert.deepEqual(added.sort(), [...owned].sort(), name);
    // Only one function scope at the top: no let/const/class can reach the shared scope.
    assert.match(scriptText(name), /^\(function \(\) \{\n {2}'use strict';\n/, name);
    assert.match(scriptText(name), /\}\)\(\);\n$/, name);
    page.close();
  }
});
