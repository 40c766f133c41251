// The reader as a session view runs it: a document-creation script, then evaluated again by the native side.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium, openPage } from './support/chromium.js';
import { scriptText } from './support/scripts.js';

const READ_BACK_SCRIPT = scriptText('profile_read_back');

let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

test('installed at document creation, later evaluations tick and the read-back gets the record', async () => {
  const reader = scriptText('profile_reader');
  const s = await openPage(browser, {
    html: '<!doctype html><body><div class="row"><span class="who">Heidi  Lee</span><span>last seen 5 minutes ago</span></div></body>',
    initScripts: [`window.__TALV_ACCOUNT_ID__ = "abc";\n${reader}`],
  });
  const { page } = s;
  const first = await page.evaluate(() => window.__TALV_PROFILE__);
  // At document creation nothing of the page exists yet.
  assert.deepEqual({ ...first, updatedAt: 0 }, { nickname: null, username: null, source: 'generic', updatedAt: 0 });
  await page.evaluate(reader);
  const record = await page.evaluate(READ_BACK_SCRIPT);
  assert.deepEqual(record, { nickname: 'Heidi Lee', username: null, source: 'generic' });
  // The page itself still owns its globals: only the four the reader names were added.
  const added = await page.evaluate(() => Object.keys(window).filter((k) => k.startsWith('__TALV_PROFILE')).sort());
  assert.deepEqual(added.filter((k) => k !== '__TALV_PROFILE_MO__'), ['__TALV_PROFILE_TICK__', '__TALV_PROFILE_WATCH__', '__TALV_PROFILE__']);
  assert.deepEqual(s.pageErrors, []);
  await s.close();
});
