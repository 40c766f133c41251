import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { accounts, pageForFile, signedIn } from './fixtures';
import { IPC_GLOBAL } from '../src/bridge/invoke';
import { imagesLoaded, picture, pixelAt, saveForReview } from './harness';

const file = pageForFile();

describe('dialogs and drawer in Chromium', () => {
  it('shows the account editor with each region tab and the default proxy on offer', async () => {
    const { page } = await file.session.open({
      ...signedIn(accounts(3)),
      resolve_default_proxy_for_new_account: {
        value: { enabled: true, serverType: 'socks5', host: 'gw.example.net', port: 7890, username: 'u', password: 'p' },
      },
    });
    await page.getByTestId('layout').waitFor();
    await page.getByTitle('添加应用').click();
    await page.getByRole('button', { name: '代理已开' }).waitFor();
    const card = await page.getByTestId('editor').locator('.dialog-card').boundingBox();
    expect(card?.width).toBe(820);
    await imagesLoaded(page);
    await saveForReview(page, 'editor-overseas');
    await page.getByRole('button', { name: '大陆应用' }).click();
    await page.getByRole('button', { name: '打开代理' }).waitFor();
    await imagesLoaded(page);
    await saveForReview(page, 'editor-mainland');
    await page.getByRole('button', { name: '自定义网址' }).click();
    await page.getByText('网页地址').waitFor();
    await saveForReview(page, 'editor-custom');
  });

  it("draws the port field's spin box in the page's colours, and it still steps the port", async () => {
    const { page } = await file.session.open({
      ...signedIn(accounts(1)),
      resolve_default_proxy_for_new_account: {
        value: { enabled: true, serverType: 'socks5', host: 'gw.example.net', port: 7890, username: null, password: null },
      },
    });
    await page.getByTestId('layout').waitFor();
    await page.getByTitle('添加应用').click();
    const port = page.getByPlaceholder('端口');
    await expect.poll(() => port.inputValue()).toBe('7890');
    await port.hover();
    const box = (await port.boundingBox()) as { x: number; y: number; width: number; height: number };
    // The right end of the field, where the spin box sits: nothing light, the chevrons in slate.
    const spin = await picture(page, { x: box.x + box.width - 28, y: box.y + 2, width: 26, height: box.height - 4 });
    const pixels = Array.from({ length: spin.width * spin.height }, (_, i) =>
      pixelAt(spin, i % spin.width, Math.floor(i / spin.width)),
    );
    expect(pixels.filter(([r, g, b]) => r + g + b > 3 * 200)).toHaveLength(0);
    expect(pixels.some(([r, , b]) => b > 120 && r > 100 && r < 180)).toBe(true);
    const middle = box.y + box.height / 2;
    await page.mouse.click(box.x + box.width - 14, middle - 5);
    await expect.poll(() => port.inputValue()).toBe('7891');
    await page.mouse.click(box.x + box.width - 14, middle + 5);
    await page.mouse.click(box.x + box.width - 14, middle + 5);
    await expect.poll(() => port.inputValue()).toBe('7889');
    await saveForReview(page, 'editor-port-spin');
  });

  it("keeps the proxy test button's label on one line beside a long failure, which wraps in its own space", async () => {
    const error =
      'proxy error: CONNECT tunnel failed, response 407 from gw.example.net:7890; the proxy refused the user name ' +
      'and password it was given, and every retry through gw.example.net:7890 ended the same way';
    const { page } = await file.session.open({
      ...signedIn(accounts(1)),
      resolve_default_proxy_for_new_account: {
        value: { enabled: true, serverType: 'socks5', host: 'gw.example.net', port: 7890, username: 'u', password: 'p' },
      },
      check_proxy_connectivity: { value: { success: false, ip: null, latencyMs: null, error } },
    });
    await page.getByTestId('layout').waitFor();
    await page.getByTitle('添加应用').click();
    const button = page.getByRole('button', { name: '先测一下能不能连' });
    await button.waitFor();
    const before = (await button.boundingBox()) as { width: number; height: number };
    await button.click();
    const result = page.getByTestId('proxy-test-result');
    await result.waitFor();
    await expect.poll(() => result.textContent()).toBe(`失败：${error}`);
    const after = (await button.boundingBox()) as { width: number; height: number };
    expect(after).toMatchObject({ width: before.width, height: before.height });
    const lines = await button.evaluate((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    });
    expect(lines).toBe(1);
    // The failure wraps beside the button and stays inside the proxy box.
    const box = (await result.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const outer = (el.closest('[data-testid="proxy-box"]') as Element).getBoundingClientRect();
      return { height: r.height, right: r.right, outerRight: outer.right, lineHeight: parseFloat(getComputedStyle(el).lineHeight) };
    })) as { height: number; right: number; outerRight: number; lineHeight: number };
    expect(box.height).toBeGreaterThan(box.lineHeight * 1.5);
    expect(box.right).toBeLessThanOrEqual(box.outerRight);
    await saveForReview(page, 'editor-proxy-test-failure');
  });

  it('shows the settings dialog and the update prompt above it', async () => {
    const { page } = await file.session.open({
      ...signedIn(accounts(2)),
      check_for_update: {
        value: {
          available: true,
          version: '0.2.0',
          currentVersion: '0.1.0',
          releaseNotes: '- 新增：批量导入账号\n- 修复：代理检测偶发超时',
          pubDate: '2026-12-01T08:00:00Z',
        },
      },
    });
    await page.getByTestId('layout').waitFor();
    await page.getByTitle('设置（翻译 / 账号）').click();
    await page.getByTestId('settings').waitFor();
    const card = await page.getByTestId('settings').locator('.dialog-card').boundingBox();
    expect(card?.width).toBe(480);
    await saveForReview(page, 'settings');
    await page.getByTestId('update-prompt').waitFor({ timeout: 6000 });
    const z = await page.evaluate(() => {
      const zi = (id: string) => Number(getComputedStyle(document.querySelector(`[data-testid="${id}"]`) as Element).zIndex);
      return zi('update-prompt') > zi('settings');
    });
    expect(z).toBe(true);
    await saveForReview(page, 'update-prompt');
  });

  it('keeps the settings card 16 px from the window edges at 864 and 480 px high, its footer in view', async () => {
    const { page } = await file.session.open(signedIn(accounts(1)), { width: 1080, height: 864 });
    await page.getByTestId('layout').waitFor();
    await page.getByTitle('设置（翻译 / 账号）').click();
    for (const height of [864, 480]) {
      await page.setViewportSize({ width: 1080, height });
      const card = page.getByTestId('settings').locator('.dialog-card');
      await expect.poll(async () => ((await card.boundingBox())?.height ?? 0) <= height - 32).toBe(true);
      const box = (await card.boundingBox()) as { y: number; height: number };
      expect(box.y, `${height}`).toBeGreaterThanOrEqual(16);
      expect(box.y + box.height, `${height}`).toBeLessThanOrEqual(height - 16);
      const save = (await page.getByRole('button', { name: '保存并同步' }).boundingBox()) as { y: number; height: number };
      expect(save.y + save.height, `${height}`).toBeLessThanOrEqual(box.y + box.height);
      await saveForReview(page, `settings-${height}`);
    }
  });

  it('opens the drawer at its full height in the first frame, and only then has the session view laid out anew', async () => {
    const { page, fake } = await file.session.open(signedIn(accounts(2)));
    await page.getByTestId('layout').waitFor();
    const { frames, framesBeforeCommand } = await drawerFramesAfterClick(page);
    expect(fake.callsOf('set_drawer_open').map((c) => c.args)).toEqual([{ open: true }]);
    expect(frames.length).toBeGreaterThan(3);
    expect(new Set(frames.map((f) => f.height))).toEqual(new Set([220]));
    expect(framesBeforeCommand).toBeGreaterThanOrEqual(1);
    await saveForReview(page, 'drawer-opening-first-frame');
  });

  it('closes the drawer to its header strip in the first frame, and only then has the session view laid out anew', async () => {
    const { page, fake } = await file.session.open(signedIn(accounts(2)));
    await page.getByTestId('layout').waitFor();
    await page.getByText('话术快捷回复').click();
    await page.getByText('Hello! Nice to meet you.').waitFor();
    await expect.poll(() => fake.callsOf('set_drawer_open').length).toBe(1);
    const { frames, framesBeforeCommand, viewportHeight } = await drawerFramesAfterClick(page);
    expect(fake.callsOf('set_drawer_open').map((c) => c.args)).toEqual([{ open: true }, { open: false }]);
    expect(frames.length).toBeGreaterThan(3);
    // In every frame the drawer is the closed strip, its header just under its 1 px top border, where
    // the session view that grows back leaves it in sight.
    const headerTop = viewportHeight - 38 + 1;
    expect(frames.filter((f) => f.height !== 38 || f.headerTop !== headerTop || f.phrases)).toEqual([]);
    expect(framesBeforeCommand).toBeGreaterThanOrEqual(1);
    await saveForReview(page, 'drawer-closing-first-frame');
  });

  it('shows the open drawer with 2 phrase columns at 1023 px and 3 at 1024 px', async () => {
    const { page, fake } = await file.session.open(signedIn(accounts(2)), { width: 1023, height: 720 });
    await page.getByTestId('layout').waitFor();
    await page.getByText('话术快捷回复').click();
    await page.getByText('Hello! Nice to meet you.').waitFor();
    expect(fake.callsOf('set_drawer_open')[0]?.args).toEqual({ open: true });
    for (const [width, columns] of [
      [1023, 2],
      [1024, 3],
    ] as const) {
      await page.setViewportSize({ width, height: 720 });
      await expect.poll(async () => (await page.getByTestId('drawer').boundingBox())?.height).toBe(220);
      const drawer = await page.getByTestId('drawer').boundingBox();
      expect((drawer?.y ?? 0) + (drawer?.height ?? 0)).toBe(720);
      // Header and body keep their own heights; the top border takes one pixel of the box.
      const parts = await page
        .getByTestId('drawer')
        .evaluate((el) => [...el.children].map((c) => c.getBoundingClientRect().height));
      expect(parts).toEqual([38, 182]);
      const cols = await page
        .getByTestId('phrases')
        .evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length);
      expect(cols).toBe(columns);
      await saveForReview(page, `drawer-${width}`);
    }
  });
});

/** Clicks the drawer's header and reads the drawer in each frame for 400 ms: its height, where its
 * header stands and whether phrases show; and how many frames had been drawn when set_drawer_open
 * (which lays the session view out at once) left the page. */
async function drawerFramesAfterClick(page: Page) {
  return page.evaluate(async (global) => {
    const ipc = (window as unknown as Record<string, { invoke(n: string, a: unknown): Promise<unknown> }>)[
      global
    ] as { invoke(n: string, a: unknown): Promise<unknown> };
    const invoke = ipc.invoke;
    let drawn = 0;
    let framesBeforeCommand = -1;
    ipc.invoke = (name, args) => {
      if (name === 'set_drawer_open') framesBeforeCommand = drawn;
      return invoke(name, args);
    };
    const drawer = document.querySelector('[data-testid="drawer"]') as HTMLElement;
    const header = drawer.querySelector('button') as HTMLButtonElement;
    header.click();
    const frames: { height: number; headerTop: number; phrases: boolean }[] = [];
    const start = performance.now();
    while (performance.now() - start < 400) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
      ++drawn;
      frames.push({
        height: drawer.getBoundingClientRect().height,
        headerTop: header.getBoundingClientRect().top,
        phrases: drawer.querySelector('[data-testid="phrases"]') !== null,
      });
    }
    ipc.invoke = invoke;
    return { frames, framesBeforeCommand, viewportHeight: window.innerHeight };
  }, IPC_GLOBAL);
}
