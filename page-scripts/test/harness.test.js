import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';

test('jsdom harness loads', () => {
  const dom = new JSDOM('<p>x</p>');
  assert.equal(dom.window.document.querySelector('p').textContent, 'x');
});
