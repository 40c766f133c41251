import { fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { later } from '../bridge/fake_bridge';
import { account, advance, flush, renderPage, signedInHandlers } from '../testing/page';
import { clampMenu } from './account_sidebar';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const proxy = { enabled: true, serverType: 'socks5', host: '10.0.0.5', port: 1080, username: null, password: null };

describe('account rail', () => {
  it('clamps the context menu 8 pixels inside the window', () => {
    const cases: [number, number, number, number, { x: number; y: number }][] = [
      [30, 700, 1024, 720, { x: 30, y: 552 }],
      [2, 3, 1024, 720, { x: 8, y: 8 }],
      [1000, 100, 1024, 720, { x: 856, y: 100 }],
      [50, 50, 100, 100, { x: 8, y: 8 }],
    ];
    for (const [x, y, w, h, expected] of cases) expect(clampMenu(x, y, w, h)).toEqual(expected);
  });

  it('selects on click, edits on double click, and asks before deleting with the display name', async () => {
    const { app, fake } = await renderPage({
      ...signedInHandlers([account('a', { nickname: ' Ann ' }), account('b')]),
      delete_account: { value: null },
    });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    fireEvent.contextMenu(screen.getByTestId('rail').querySelector('[data-account="a"]') as Element);
    const menu = within(screen.getByRole('menu'));
    expect(menu.getAllByRole('menuitem').map((m) => m.textContent)).toEqual(['打开账号', '修改账号', '删除账号']);
    fireEvent.click(menu.getByText('删除账号'));
    // The menu is gone before the question is asked.
    expect(screen.queryByRole('menu')).toBeNull();
    expect(confirm).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(confirm).toHaveBeenCalledWith('确定删除账号「Ann」及其本地缓存吗？'));
    await flush();
    expect(fake.callsOf('delete_account')).toHaveLength(0);

    const b = screen.getByTestId('rail').querySelector('[data-account="b"]') as Element;
    fireEvent.click(b);
    fireEvent.click(b);
    fireEvent.doubleClick(b);
    await flush();
    expect(fake.callsOf('select_account').map((c) => c.args.id)).toEqual(['b', 'b']);
    expect(app.appStore.getState().editingAccount?.id).toBe('b');
    app.appStore.getState().closeModal();

    confirm.mockReturnValue(true);
    fireEvent.contextMenu(b);
    fireEvent.click(within(screen.getByRole('menu')).getByText('删除账号'));
    await vi.waitFor(() => expect(fake.callsOf('delete_account')[0]?.args).toEqual({ id: 'b' }));
    await flush();
    expect(screen.getByText('选择左侧账号开始会话')).toBeTruthy();
    expect(screen.getByText('未选择账号')).toBeTruthy();
  });

  it("offers reload and clear-cache for the selected account only; clearing there asks first, the top bar's button does not", async () => {
    const { app, fake } = await renderPage({
      ...signedInHandlers([account('a')]),
      clear_account_cache: { value: null },
      reload_account: { value: null },
    });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    await app.appStore.getState().selectAccount('a');
    await flush();
    fireEvent.contextMenu(screen.getByTestId('rail').querySelector('[data-account="a"]') as Element);
    fireEvent.click(within(screen.getByRole('menu')).getByText('清除缓存'));
    await vi.waitFor(() => expect(confirm).toHaveBeenCalledWith('清除该账号本地缓存并重新加载？'));
    await flush();
    confirm.mockClear();
    fireEvent.click(screen.getByTitle('清空该账号缓存并重载'));
    await flush();
    expect(confirm).not.toHaveBeenCalled();
    expect(fake.callsOf('clear_account_cache')).toHaveLength(2);
    fireEvent.click(screen.getByTitle('重新加载页面'));
    await flush();
    expect(fake.callsOf('reload_account')[0]?.args).toEqual({ id: 'a' });
  });

  it('closes the menu on Escape and on a mouse press outside it', async () => {
    await renderPage(signedInHandlers([account('a')]));
    const a = screen.getByTestId('rail').querySelector('[data-account="a"]') as Element;
    fireEvent.contextMenu(a);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.contextMenu(a);
    fireEvent.mouseDown(screen.getByTestId('topbar'));
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('shows the tooltip with the display name or "未读取到昵称"', async () => {
    await renderPage(signedInHandlers([account('a', { name: '' }), account('b', { name: 'TG-01' })]));
    fireEvent.mouseEnter(screen.getByTestId('rail').querySelector('[data-account="a"]') as Element);
    expect(screen.getByRole('tooltip').textContent).toBe('未读取到昵称');
    fireEvent.mouseEnter(screen.getByTestId('rail').querySelector('[data-account="b"]') as Element);
    expect(screen.getByRole('tooltip').textContent).toBe('读取昵称中…（打开会话后稍候）');
  });

  it('shows manifest letters once the platform list has loaded, "?" for an unknown platform', async () => {
    const { view } = await renderPage({
      ...signedInHandlers([account('a', { platform: 'qq' }), account('b', { platform: 'nope' })]),
      list_platforms: () =>
        later(20, [{ id: 'qq', name: 'QQ', url: '', color: '#12B7F5', letter: 'Q', region: 'mainland', version: '1', order: 2 }]),
    });
    for (const img of Array.from(view.container.querySelectorAll('[data-testid="rail"] img[src^="/platforms/"]'))) {
      fireEvent.error(img);
    }
    for (const img of Array.from(view.container.querySelectorAll('[data-testid="rail"] img[src^="/platforms/"]'))) {
      fireEvent.error(img);
    }
    const tiles = () => Array.from(view.container.querySelectorAll('[data-letter-tile]')).map((t) => t.textContent);
    expect(tiles()).toEqual(['?', '?']);
    await advance(20);
    expect(tiles()).toEqual(['Q', '?']);
    const q = view.container.querySelector('[data-letter-tile]') as HTMLElement;
    expect(q.style.background).toBe('rgb(18, 183, 245)');
  });
});

describe('top bar', () => {
  it('checks the proxy when the selected account changes and shows type, host, port and latency', async () => {
    const { app, fake } = await renderPage({
      ...signedInHandlers([account('a', { proxy, nickname: 'Ann' }), account('b')]),
      check_proxy_connectivity: () => later(40, { success: true, ip: '1.2.3.4', latencyMs: null }),
    });
    await app.appStore.getState().selectAccount('a');
    await flush();
    expect(screen.getByTestId('proxy-pill').textContent).toBe('SOCKS5 10.0.0.5:1080');
    await advance(40);
    expect(screen.getByTestId('proxy-status').textContent).toBe('-ms');
    expect(fake.callsOf('check_proxy_connectivity')).toHaveLength(1);
    // An edit of the same account's proxy starts no check.
    app.appStore.setState((s) => ({ accounts: s.accounts.map((x) => (x.id === 'a' ? { ...x, proxy: { ...proxy, port: 1081 } } : x)) }));
    await advance(100);
    expect(fake.callsOf('check_proxy_connectivity')).toHaveLength(1);
    fake.on('check_proxy_connectivity', () => later(40, { success: false, error: 'x' }));
    fireEvent.click(screen.getByTestId('proxy-pill'));
    await flush();
    expect(screen.getByTestId('proxy-status').textContent).toBe('检测中…');
    expect(screen.getByTestId('proxy-status').className).toContain('text-brand-400');
    await advance(40);
    expect(screen.getByTestId('proxy-status').textContent).toBe('失败');
    await app.appStore.getState().selectAccount('b');
    await flush();
    expect(screen.queryByTestId('proxy-pill')).toBeNull();
    expect(fake.callsOf('check_proxy_connectivity')).toHaveLength(2);
  });

  it('changes translation settings from the switch and the selects, each with its toast', async () => {
    const { fake } = await renderPage({ ...signedInHandlers(), set_translation_settings: { value: null } });
    fireEvent.click(screen.getByRole('switch'));
    await flush();
    expect(screen.getByText('翻译已开启')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('targetLang'), { target: { value: 'vi' } });
    await flush();
    expect(fake.callsOf('set_translation_settings').map((c) => c.args.settings)).toEqual([
      { enabled: true, sourceLang: 'auto', targetLang: 'zh-CN' },
      { enabled: true, sourceLang: 'auto', targetLang: 'vi' },
    ]);
    expect(screen.getByRole('status').textContent).toBe('翻译设置已保存并同步');
    expect((screen.getByLabelText('sourceLang') as HTMLSelectElement).options).toHaveLength(14);
  });

  it('shows the host of the address, or the address itself when it does not parse', async () => {
    const { app } = await renderPage(signedInHandlers([account('a', { url: 'not a url', nickname: 'N' })]));
    await app.appStore.getState().selectAccount('a');
    await flush();
    expect(screen.getByText('not a url')).toBeTruthy();
  });
});

describe('quick-reply drawer', () => {
  it('opens with set_drawer_open, keeps the chosen category across closing, and sends the exact phrase', async () => {
    const { app, fake } = await renderPage({ ...signedInHandlers([account('a')]), send_quick_reply: { value: null } });
    const header = () => screen.getByText('话术快捷回复');
    fireEvent.click(header());
    await advance(50); // opening waits for the frame that draws the open drawer
    expect(fake.callsOf('set_drawer_open')[0]?.args).toEqual({ open: true });
    expect(screen.getByTestId('drawer').style.height).toBe('220px');
    expect(screen.getByText('Hello! Nice to meet you.')).toBeTruthy();
    fireEvent.click(screen.getByText('售后服务'));
    fireEvent.click(header());
    await advance(50); // closing keeps the open height until the program has answered
    expect(screen.getByTestId('drawer').style.height).toBe('38px');
    fireEvent.click(header());
    await flush();
    expect(screen.getByText('All products come with a 12-month warranty.')).toBeTruthy();
    fireEvent.click(screen.getByText('如商品有质量问题，支持 7 天无理由退换。'));
    await flush();
    expect(screen.getByRole('status').textContent).toBe('请先选择一个账号');
    expect(fake.callsOf('send_quick_reply')).toHaveLength(0);
    await app.appStore.getState().selectAccount('a');
    fireEvent.click(screen.getByText('报价议价'));
    fireEvent.click(screen.getByText('我们可以给老客户 10% 的折扣。'));
    fireEvent.click(screen.getByText('我们可以给老客户 10% 的折扣。'));
    await flush();
    expect(fake.callsOf('send_quick_reply').map((c) => c.args)).toEqual([
      { id: 'a', text: '我们可以给老客户 10% 的折扣。' },
      { id: 'a', text: '我们可以给老客户 10% 的折扣。' },
    ]);
    expect(screen.getByRole('status').textContent).toBe('话术已注入输入框');
  });

  it('keeps drawerOpen but resets the category after a sign-out and sign-in', async () => {
    let authed = true;
    const { app } = await renderPage({
      ...signedInHandlers(),
      check_auth: () => authed,
      logout: () => {
        authed = false;
        return null;
      },
      login: () => {
        authed = true;
        return '{}';
      },
    });
    fireEvent.click(screen.getByText('话术快捷回复'));
    fireEvent.click(screen.getByText('物流发货'));
    await app.appStore.getState().doLogout();
    await app.appStore.getState().doLogin('me@example.com', 'secret1');
    await flush();
    expect(app.appStore.getState().drawerOpen).toBe(true);
    expect(screen.getByText('Hello! Nice to meet you.')).toBeTruthy();
  });
});

describe('covered session view', () => {
  it('hides the session view while a menu or dialog is open, and until an account is selected after sign-out', async () => {
    const { app, view } = await renderPage({ ...signedInHandlers([account('a')]), logout: { value: null } });
    const { coveredNow } = await import('./covered_views');
    expect(coveredNow().covered).toBe(true);
    await app.appStore.getState().selectAccount('a');
    await flush();
    expect(coveredNow()).toEqual({ covered: false, sessionShown: true });
    app.appStore.getState().showToast('info', 'x');
    await flush();
    expect(screen.getByRole('status').style.bottom).toBe('2px');
    fireEvent.contextMenu(view.container.querySelector('[data-account="a"]') as Element);
    expect(coveredNow().covered).toBe(true);
    expect(screen.getByRole('status').style.bottom).toBe('24px');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(coveredNow().covered).toBe(false);
    app.appStore.getState().openSettings();
    expect(coveredNow().covered).toBe(true);
    app.appStore.getState().closeSettings();
    await app.appStore.getState().doLogout();
    expect(coveredNow().covered).toBe(true);
  });
});
