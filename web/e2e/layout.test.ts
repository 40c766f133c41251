import { describe, expect, it } from 'vitest';
import { accounts, pageForFile, signedIn } from './fixtures';
import { imagesLoaded, picture, pixelAt, saveForReview } from './harness';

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
    await saveForReview(page, 'waiting');
    release();
    await page.getByText('聚合出海 · 实时翻译').waitFor();
    expect(await page.title()).toBe('岚屿笺 · 聚合社交与实时翻译');
    const card = await page.getByTestId('login-card').boundingBox();
    expect(card?.width).toBe(380);
    await saveForReview(page, 'signin');
    await page.getByRole('button', { name: '注册', exact: true }).click();
    await page.getByPlaceholder('6 位验证码').waitFor();
    await saveForReview(page, 'register');
    await page.getByRole('button', { name: '返回登录' }).click();
    await page.getByRole('button', { name: '忘记密码？' }).click();
    await page.getByText('新密码').waitFor();
    await saveForReview(page, 'reset');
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
        await saveForReview(page, `layout-${n}-${width}`);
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
    await saveForReview(page, 'context-menu');
    await page.mouse.click(600, 300);
    await expect.poll(() => menu.count()).toBe(0);
  });
});

describe('top bar at the window widths the program opens with', () => {
  const long = '跨境客服旗舰店·东南亚一号线路备用';
  const list = [
    { ...accounts(1)[0]!, id: 'with-proxy', name: long },
    { ...accounts(2)[1]!, id: 'without-proxy', name: long, nickname: null },
  ];
  // The texts a narrow bar gives up, in the order it gives them up.
  const droppable = ['翻译已开启', '双向翻译', '修改 / 代理', 'SOCKS5 127.0.0.1:1080'];

  for (const id of ['with-proxy', 'without-proxy']) {
    it(`keeps every control inside the bar and the name's first characters, ${id}`, async () => {
      const { page } = await file.session.open(signedIn(list), { width: 1280, height: 720 });
      await page.getByTestId('layout').waitFor();
      await page.locator(`[data-account="${id}"]`).click();
      await page.getByTestId('active-name').waitFor();
      if (id === 'with-proxy') await page.getByTestId('proxy-status').getByText('182ms').waitFor();
      const stepsAt: Record<number, number> = {};
      for (const width of [1280, 1024, 800, 720, 1280]) {
        await page.setViewportSize({ width, height: 720 });
        await expect.poll(() => page.getByTestId('topbar').getAttribute('data-fit-width')).toBe(String(width - 64));
        const m = await page.getByTestId('topbar').evaluate((bar) => {
          const box = (el: Element) => {
            const r = el.getBoundingClientRect();
            return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
          };
          const controls = [...bar.querySelectorAll('button, select, [data-testid="translation-pill"]')].map((el) => ({
            ...box(el),
            cut: el.localName !== 'select' && el.scrollWidth > el.clientWidth,
            label: el.getAttribute('title') ?? el.getAttribute('aria-label') ?? el.localName,
          }));
          const name = bar.querySelector('[data-testid="active-name"]') as HTMLElement;
          return {
            bar: box(bar),
            controls,
            name: {
              shown: name.clientWidth,
              full: name.scrollWidth,
              ellipsis: getComputedStyle(name).textOverflow,
            },
            nameBlock: (bar.querySelector('[data-testid="name-block"]') as HTMLElement).getBoundingClientRect().width,
            texts: bar.textContent ?? '',
            steps: Number(bar.getAttribute('data-fit-steps')),
            overflow: bar.scrollWidth - bar.clientWidth,
          };
        });
        const where = `${id} at ${width} px`;
        expect(m.overflow, where).toBe(0);
        const expected = id === 'with-proxy' ? 8 : 7; // buttons, selects and the translation pill
        expect(m.controls.length, where).toBe(expected);
        let previousRight = m.bar.left;
        for (const c of m.controls) {
          expect(c.left, `${where}: ${c.label}`).toBeGreaterThanOrEqual(previousRight);
          expect(c.right, `${where}: ${c.label}`).toBeLessThanOrEqual(m.bar.right - 12);
          expect(c.top >= m.bar.top && c.bottom <= m.bar.bottom, `${where}: ${c.label}`).toBe(true);
          expect(c.cut, `${where}: ${c.label} is cut`).toBe(false);
          previousRight = c.right;
        }
        // At least three characters of the name show, and an ellipsis says there is more.
        expect(m.name.shown, where).toBeGreaterThanOrEqual(36);
        expect([m.name.full > m.name.shown, m.name.ellipsis], where).toEqual([true, 'ellipsis']);
        // What is gone is always the start of the order.
        const gone = droppable.map((t) => !m.texts.includes(t));
        const present = id === 'with-proxy' ? gone : gone.slice(0, 3);
        expect(present, where).toEqual([...present].sort((a, b) => Number(b) - Number(a)));
        if (width === 1280) {
          expect([m.steps, m.nameBlock], where).toEqual([0, 208]);
        }
        stepsAt[width] = m.steps;
        await saveForReview(page, `topbar-${id}-${width}`);
      }
      expect(stepsAt[720]).toBeGreaterThanOrEqual(stepsAt[800] ?? 0);
      expect(stepsAt[800]).toBeGreaterThanOrEqual(stepsAt[1024] ?? 0);
    });
  }
});

describe('Chinese text in Chromium', () => {
  it('draws 门, 骨, 将 and 这 in their Simplified Chinese forms in the page "en" with the page fonts', async () => {
    const { page } = await file.session.open(signedIn(accounts(0)));
    await page.getByTestId('layout').waitFor();
    const families = { page: '', sc: "'Noto Sans CJK SC'", jp: "'Noto Sans CJK JP'" };
    await page.evaluate((fams) => {
      Object.entries(fams).forEach(([name, family], i) => {
        const el = document.createElement('div');
        el.id = `glyphs-${name}`;
        el.textContent = '门骨将这';
        el.style.cssText = `position:fixed;left:100px;top:${100 + i * 80}px;width:200px;height:64px;z-index:99;` +
          'font-size:40px;line-height:64px;background:#000;color:#fff';
        if (family) el.style.fontFamily = family;
        document.body.appendChild(el);
      });
    }, families);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('en');
    const drawn = async (i: number) => (await picture(page, { x: 100, y: 100 + i * 80, width: 200, height: 64 })).data;
    const [ours, sc, jp] = [await drawn(0), await drawn(1), await drawn(2)];
    const differing = (a: number[], b: number[]) => a.filter((v, i) => v !== b[i]).length;
    // The two faces really differ in these four characters, and ours is the Chinese one.
    expect(differing(sc, jp)).toBeGreaterThan(200);
    expect(differing(ours, sc)).toBe(0);
    await saveForReview(page, 'glyph-forms');
  });
});

describe('account rail in Chromium', () => {
  it("shows the first tile's whole selection ring and its whole grown tile under the pointer", async () => {
    const { page } = await file.session.open(signedIn(accounts(3)));
    await page.getByTestId('layout').waitFor();
    await imagesLoaded(page);
    const cell = async (id: string) => {
      const b = (await page.locator(`[data-account="${id}"]`).locator('xpath=..').boundingBox()) as {
        x: number;
        y: number;
        width: number;
      };
      return { x: Math.round(b.x + b.width / 2), top: Math.round(b.y) };
    };
    const first = await cell('acc-0');
    const railColour = [0x16, 0x1a, 0x22];

    // Grown to 125 % under the pointer, a 40-px tile reaches one pixel above its 48-px cell.
    await page.mouse.move(first.x, first.top + 24);
    // Polled: the tile grows over 150 ms, later on a loaded machine.
    await expect
      .poll(async () => {
        const hovered = await picture(page, { x: first.x - 4, y: first.top - 1, width: 8, height: 1 });
        const [r, g, b] = pixelAt(hovered, 4, 0);
        return Math.abs(r - railColour[0]!) + Math.abs(g - railColour[1]!) + Math.abs(b - railColour[2]!);
      }, { timeout: 5000 })
      .toBeGreaterThan(60);

    // Selected, at 110 % with a 2-px gap and a 2-px ring, the ring's top runs 2.4 px above the cell.
    await page.locator('[data-account="acc-0"]').click();
    await page.getByTestId('active-name').waitFor();
    await page.mouse.move(300, 300);
    // The ring's colour is brand-400 (#34d399); its top edge is anti-aliased. Polled like the growth above.
    await expect
      .poll(async () => {
        const ring = await picture(page, { x: first.x - 4, y: first.top - 4, width: 8, height: 4 });
        return Array.from({ length: ring.height }, (_, y) => pixelAt(ring, 4, y)).some(
          ([r, g, b]) => g > 120 && g > r + 40 && g > b,
        );
      }, { timeout: 5000 })
      .toBe(true);
    await saveForReview(page, 'rail-first-tile-selected');
  });

  it('shows no tooltip while a menu is open, and asks its question once the closed menu is painted', async () => {
    const { page } = await file.session.open(signedIn(accounts(3)));
    await page.getByTestId('layout').waitFor();
    await page.locator('[data-account="acc-0"]').click();
    await page.getByTestId('active-name').waitFor();
    await page.evaluate(() => {
      const w = window as unknown as { __asked: { text: string; menu: boolean; frames: number }[] };
      w.__asked = [];
      // Frames drawn since the menu left the document.
      let frames = 0;
      const tick = () => {
        frames = document.querySelector('[role="menu"]') ? 0 : frames + 1;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      window.confirm = (text?: string) => {
        w.__asked.push({ text: text ?? '', menu: document.querySelector('[role="menu"]') !== null, frames });
        return false;
      };
    });
    const tile = (await page.locator('[data-account="acc-0"]').boundingBox()) as { x: number; y: number };
    await page.mouse.move(tile.x + 20, tile.y + 20);
    await page.getByRole('tooltip').waitFor();
    await page.mouse.click(tile.x + 20, tile.y + 20, { button: 'right' });
    await page.getByRole('menu').waitFor();
    expect(await page.getByRole('tooltip').count()).toBe(0);
    // Over the next tile, left of the menu: still no tooltip while the menu is open.
    const next = (await page.locator('[data-account="acc-1"]').boundingBox()) as { x: number; y: number };
    await page.mouse.move(next.x + 6, next.y + 20);
    await page.waitForTimeout(200);
    expect(await page.getByRole('tooltip').count()).toBe(0);

    for (const entry of ['清除缓存', '删除账号']) {
      if ((await page.getByRole('menu').count()) === 0) {
        await page.mouse.click(tile.x + 20, tile.y + 20, { button: 'right' });
      }
      await page.getByRole('menu').getByText(entry).click();
      await expect.poll(() => page.evaluate(() => (window as unknown as { __asked: unknown[] }).__asked.length)).toBeGreaterThan(0);
      const asked = await page.evaluate(() => (window as unknown as { __asked: { menu: boolean; frames: number }[] }).__asked.pop());
      expect(asked?.menu, entry).toBe(false);
      expect(asked?.frames, entry).toBeGreaterThanOrEqual(1);
    }
  });
});

describe('toast in Chromium', () => {
  it('keeps every line of a toast inside the drawer strip while a session is shown', async () => {
    const lines = (n: number) => Array.from({ length: n }, (_, i) => `第 ${i + 1} 行：代理连接失败`).join('\n');
    let message = '';
    const { page } = await file.session.open(
      { ...signedIn(accounts(2)), reload_account: () => Promise.reject(message) },
      { width: 1024, height: 720 },
    );
    await page.getByTestId('layout').waitFor();
    const toastBox = async () => {
      const toast = page.getByRole('status');
      await toast.waitFor();
      return toast.evaluate((el) => {
        const r = el.getBoundingClientRect();
        const text = el.firstElementChild as HTMLElement;
        return { top: r.top, bottom: r.bottom, width: r.width, clipped: text.scrollHeight > text.clientHeight + 1, lines: Math.round(text.clientHeight / parseFloat(getComputedStyle(text).lineHeight)) };
      });
    };
    const raise = async (text: string) => {
      message = text;
      await page.getByTitle('重新加载页面').click();
      await expect.poll(async () => page.getByRole('status').textContent()).toBe(text);
    };

    await page.locator('[data-account="acc-1"]').click();
    await page.getByTestId('active-name').waitFor();
    // A two-line toast: both lines in the 38-px strip under the session view.
    await raise(lines(2));
    let t = await toastBox();
    expect([t.top >= 720 - 38, t.bottom <= 720, t.clipped, t.lines]).toEqual([true, true, false, 2]);
    await saveForReview(page, 'toast-two-lines-over-session');
    // More lines than the closed strip holds: the strip still bounds it.
    await raise(lines(5));
    t = await toastBox();
    expect([t.top >= 720 - 38, t.bottom <= 720]).toEqual([true, true]);
    // With the drawer open the strip is 220 px high, and five lines fit whole.
    await page.getByText('话术快捷回复').click();
    await raise(lines(5) + ' ');
    t = await toastBox();
    expect([t.top >= 720 - 220, t.bottom <= 720, t.clipped, t.lines]).toEqual([true, true, false, 5]);
    // A one-line message is not wrapped at half the window's width.
    await raise('打开账号失败: 代理服务器 127.0.0.1:1080 拒绝了连接，请检查代理设置后重试');
    t = await toastBox();
    expect(t.lines).toBe(1);
  });
});
