import { describe, expect, it } from 'vitest';
import { accounts, pageForFile, signedIn } from './fixtures';
import { imagesLoaded, shot } from './harness';

const file = pageForFile();

describe('built page document', () => {
  it('declares one module script and one stylesheet under /assets/, the icon and the language', async () => {
    const html = await (await fetch(file.url)).text();
    expect(html.match(/<script type="module"[^>]* src="\/assets\/index-[\w-]+\.js"><\/script>/g)).toHaveLength(1);
    expect(html.match(/<link rel="stylesheet"[^>]* href="\/assets\/index-[\w-]+\.css">/g)).toHaveLength(1);
    expect(html).toContain('<link rel="icon" href="/logo.ico" />');
    expect(html).toContain('<html lang="en">');
    expect(html).toContain('<div id="root"></div>');
  });
});

describe('start-up and sign-in in Chromium', () => {
  it('shows the waiting text, then the sign-in card in its three modes', async () => {
    let release = () => {};
    const gate = new Promise<boolean>((resolve) => (release = () => resolve(false)));
    const { page } = await file.session.open({ check_auth: () => gate });
    await page.getByText('正在验证登录状态…').waitFor();
    await shot(page, 'waiting');
    release();
    await page.getByText('聚合出海 · 实时翻译').waitFor();
    expect(await page.title()).toBe('岚屿笺 · 聚合社交与实时翻译');
    const card = await page.getByTestId('login-card').boundingBox();
    expect(card?.width).toBe(380);
    await shot(page, 'signin');
    await page.getByRole('button', { name: '注册', exact: true }).click();
    await page.getByPlaceholder('6 位验证码').waitFor();
    await shot(page, 'register');
    await page.getByRole('button', { name: '返回登录' }).click();
    await page.getByRole('button', { name: '忘记密码？' }).click();
    await page.getByText('新密码').waitFor();
    await shot(page, 'reset');
  });

  it("lets the web view's own e-mail check stop an address without a domain", async () => {
    const { page, fake } = await file.session.open({ check_auth: { value: false }, login: { value: '{}' } });
    await page.getByPlaceholder('name@example.com').fill('someone');
    await page.getByPlaceholder('至少 6 位').fill('secret1');
    await page.getByPlaceholder('至少 6 位').press('Enter');
    await page.waitForTimeout(200);
    expect(fake.callsOf('login')).toHaveLength(0);
  });
});

describe('main layout in Chromium', () => {
  for (const n of [0, 1, 30]) {
    it(`lays out ${n} accounts at 1023 and 1024 px with the contract's strips`, async () => {
      const { page } = await file.session.open(signedIn(accounts(n)), { width: 1023, height: 720 });
      await page.getByTestId('layout').waitFor();
      await imagesLoaded(page);
      for (const width of [1023, 1024]) {
        await page.setViewportSize({ width, height: 720 });
        const rail = await page.getByTestId('rail').boundingBox();
        const bar = await page.getByTestId('topbar').boundingBox();
        const main = await page.getByTestId('main-area').boundingBox();
        const drawer = await page.getByTestId('drawer').boundingBox();
        expect([rail?.x, rail?.width, rail?.height]).toEqual([0, 64, 720]);
        expect([bar?.x, bar?.y, bar?.height, bar?.width]).toEqual([64, 0, 44, width - 64]);
        expect([main?.x, main?.y]).toEqual([64, 44]);
        expect([drawer?.height, (drawer?.y ?? 0) + (drawer?.height ?? 0)]).toEqual([38, 720]);
        const borders = await page.evaluate(() => {
          const r = getComputedStyle(document.querySelector('[data-testid="rail"]') as Element);
          const t = getComputedStyle(document.querySelector('[data-testid="topbar"]') as Element);
          return [r.borderRightWidth, r.borderRightColor, t.borderBottomWidth, t.borderBottomColor];
        });
        expect(borders).toEqual(['1px', 'rgb(38, 44, 58)', '1px', 'rgb(38, 44, 58)']);
        if (n === 0) await page.getByText('欢迎使用岚屿笺聚合客户端').waitFor();
        else await page.getByText('选择左侧账号开始会话').waitFor();
        await shot(page, `layout-${n}-${width}`);
      }
    });
  }

  it('opens the context menu clamped near the bottom, with entries for the selected account only', async () => {
    const height = 560;
    const { page } = await file.session.open(signedIn(accounts(8)), { width: 1024, height });
    await page.getByTestId('layout').waitFor();
    // An account cell low in the rail but still inside the visible list.
    const point = await page.evaluate((limit) => {
      const list = document.querySelector('[data-account]')?.parentElement?.parentElement as HTMLElement;
      const bottom = list.getBoundingClientRect().bottom;
      for (const b of Array.from(document.querySelectorAll('[data-account]'))) {
        const r = b.getBoundingClientRect();
        const cy = Math.round(r.top + r.height / 2);
        if (cy > limit && cy + 4 < bottom) return [Math.round(r.left + r.width / 2), cy];
      }
      return null;
    }, height - 168);
    expect(point).not.toBeNull();
    const [x, y] = point as [number, number];
    await page.mouse.click(x, y, { button: 'right' });
    const menu = page.getByRole('menu');
    const m = await menu.boundingBox();
    expect([m?.x, m?.y]).toEqual([Math.max(8, x), height - 168]);
    expect(await menu.getByRole('menuitem').allTextContents()).toEqual(['打开账号', '修改账号', '删除账号']);
    await page.keyboard.press('Escape');
    await expect.poll(() => menu.count()).toBe(0);

    await page.locator('[data-account="acc-0"]').click();
    await page.getByTestId('active-name').waitFor();
    await page.locator('[data-account="acc-0"]').click({ button: 'right' });
    expect(await menu.getByRole('menuitem').allTextContents()).toEqual([
      '打开账号',
      '修改账号',
      '刷新页面',
      '清除缓存',
      '删除账号',
    ]);
    await shot(page, 'context-menu');
    await page.mouse.click(600, 300);
    await expect.poll(() => menu.count()).toBe(0);
  });
});
