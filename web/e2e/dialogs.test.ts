import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { accounts, pageForFile, signedIn } from './fixtures';
import { IPC_GLOBAL } from '../src/bridge/invoke';
import { DRAWER_CLOSE_WAIT_MS } from '../src/stores/app_store';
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

  it('keeps its open height while closing until the session view has grown, its header in the closed strip all along', async () => {
    // The program answers the close once the session view shows its new height; held here until
    // the page has drawn a few frames of the closing.
    let answer = () => {};
    const grown = new Promise<null>((resolve) => (answer = () => resolve(null)));
    const { page, fake } = await file.session.open({
      ...signedIn(accounts(2)),
      set_drawer_open: (args) => (args.open ? null : grown),
    });
    await page.getByTestId('layout').waitFor();
    await page.getByText('话术快捷回复').click();
    await page.getByText('Hello! Nice to meet you.').waitFor();
    await expect.poll(() => fake.callsOf('set_drawer_open').length).toBe(1);
    await page.mouse.move(600, 200); // off the drawer: a hovered header draws lighter text
    const strip = { x: 0, y: 720 - 38, width: 1024, height: 38 };

    await startClosingFrames(page);
    await expect.poll(() => closingFrames(page).then((f) => f.filter((x) => x.sent).length)).toBeGreaterThanOrEqual(3);
    const whileGrowing = await picture(page, strip);
    answer();
    await expect.poll(() => closingFrames(page).then((f) => f.filter((x) => x.answered).length)).toBeGreaterThanOrEqual(5);
    const frames = await closingFrames(page, true);
    const closed = await picture(page, strip);

    expect(fake.callsOf('set_drawer_open').map((c) => c.args)).toEqual([{ open: true }, { open: false }]);
    // No frame draws the drawer closed before the answer (the view above has not grown yet), unless
    // the page's own limit has run out first: a loaded machine can take that long over the frames read
    // before the answer.
    const beforeAnswer = frames.filter((f) => !f.answered && f.sinceSent < DRAWER_CLOSE_WAIT_MS);
    expect(beforeAnswer.filter((f) => f.height !== 220)).toEqual([]);
    // The command leaves once a frame with the header in the strip has been drawn.
    expect(frames[0]?.sent).toBe(false);
    // In every frame the header stands where the closed drawer has it, just under the strip's 1 px
    // top border, and the strip looks the same before and after the drawer is drawn closed.
    expect(frames.filter((f) => f.headerTop !== 720 - 38 + 1 || f.headers !== 1)).toEqual([]);
    expect(differingPixels(whileGrowing.data, closed.data)).toBe(0);
    // Closed after the answer, and it stays closed.
    const afterAnswer = frames.filter((f) => f.answered);
    expect(afterAnswer.at(-1)?.height).toBe(38);
    expect(afterAnswer.slice(afterAnswer.findIndex((f) => f.height === 38)).filter((f) => f.height !== 38)).toEqual([]);
    await saveForReview(page, 'drawer-closed');
  });

  it('shows the open drawer with 2 phrase columns at 1023 px and 3 at 1024 px', async () => {
    const { page, fake } = await file.session.open(signedIn(accounts(2)), { width: 1023, height: 720 });
    await page.getByTestId('layout').waitFor();
    await page.getByText('话术快捷回复').click();
    await page.getByText('Hello! Nice to meet you.').waitFor();
    // The call goes out once the open drawer has been drawn, a frame after it shows.
    await expect.poll(() => fake.callsOf('set_drawer_open')[0]?.args).toEqual({ open: true });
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

/** One frame of a closing drawer, as startClosingFrames reads it (types leave nothing in the page). */
type ClosingFrame = {
  height: number;
  headerTop: number;
  headers: number;
  sent: boolean;
  answered: boolean;
  sinceSent: number;
};

/** Clicks the drawer's header and reads the drawer in every frame from then on: its height, where
 * the header stands and how many there are, and whether set_drawer_open has left the page and been
 * answered by then. */
async function startClosingFrames(page: Page) {
  await page.evaluate((global) => {
    const w = window as unknown as Record<string, unknown>;
    const ipc = w[global] as { invoke(n: string, a: unknown): Promise<unknown> };
    const invoke = ipc.invoke;
    let sent = false;
    let sentAt = 0;
    let answered = false;
    ipc.invoke = (name, args) => {
      if (name !== 'set_drawer_open') return invoke(name, args);
      sent = true;
      sentAt = performance.now();
      return invoke(name, args).finally(() => (answered = true));
    };
    const frames: ClosingFrame[] = [];
    w.__closingFrames = frames;
    const drawer = document.querySelector('[data-testid="drawer"]') as HTMLElement;
    const headers = () => [...drawer.querySelectorAll('button')].filter((b) => b.textContent?.includes('话术快捷回复'));
    headers()[0]?.click();
    const tick = () => {
      if (w.__closingFrames !== frames) return;
      const found = headers();
      frames.push({
        height: drawer.getBoundingClientRect().height,
        headerTop: found[0]?.getBoundingClientRect().top ?? -1,
        headers: found.length,
        sent,
        answered,
        sinceSent: sent ? performance.now() - sentAt : -1,
      });
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }, IPC_GLOBAL);
}

async function closingFrames(page: Page, stop = false) {
  return page.evaluate((end) => {
    const w = window as unknown as Record<string, unknown>;
    const frames = w.__closingFrames as ClosingFrame[];
    if (end) w.__closingFrames = null;
    return frames;
  }, stop);
}

function differingPixels(a: number[], b: number[]) {
  return a.filter((v, i) => v !== b[i]).length + Math.abs(a.length - b.length);
}
