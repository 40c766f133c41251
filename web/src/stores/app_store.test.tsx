import { screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fail, later } from '../bridge/fake_bridge';
import { account, advance, flush, loadPage, renderPage, signedInHandlers } from '../testing/page';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('start-up', () => {
  it('without a token shows the waiting text, then the sign-in screen, and starts nothing else', async () => {
    const { fake, view } = await renderPage({ check_auth: () => later(50, false) }).then(async (p) => p);
    expect(screen.getByText('正在验证登录状态…')).toBeTruthy();
    await advance(60);
    expect(screen.queryByText('正在验证登录状态…')).toBeNull();
    expect(view.container.querySelector('[data-testid="login-card"]')).toBeTruthy();
    await advance(10000);
    expect(fake.names()).toEqual(['check_auth']);
  });

  it('treats a failing check_auth as signed out', async () => {
    const { fake, view } = await renderPage({ check_auth: { error: 'network down' } });
    expect(view.container.querySelector('[data-testid="login-card"]')).toBeTruthy();
    expect(screen.queryByRole('status')).toBeNull();
    expect(fake.names()).toEqual(['check_auth']);
  });

  it('loads accounts, then settings, keeps the waiting text until both answered, then syncs every 3 s', async () => {
    const accounts = [account('a')];
    const { fake, app } = await renderPage({
      ...signedInHandlers(accounts),
      list_accounts: () => later(100, accounts),
      get_translation_settings: () => later(100, { enabled: true, targetLang: 'en' }),
    });
    expect(fake.names()).toEqual(['check_auth', 'list_accounts']);
    await advance(100);
    expect(fake.names()).toEqual(['check_auth', 'list_accounts', 'get_translation_settings']);
    expect(screen.getByText('正在验证登录状态…')).toBeTruthy();
    await advance(100);
    expect(screen.queryByText('正在验证登录状态…')).toBeNull();
    expect(app.appStore.getState().trans).toEqual({ enabled: true, sourceLang: 'auto', targetLang: 'en' });
    expect(app.appStore.getState().activeId).toBeNull();
    expect(fake.callsOf('sync_account_profiles')).toHaveLength(1);
    await advance(2999);
    expect(fake.callsOf('sync_account_profiles')).toHaveLength(1);
    await advance(1);
    expect(fake.callsOf('sync_account_profiles')).toHaveLength(2);
    await advance(6000);
    expect(fake.callsOf('sync_account_profiles')).toHaveLength(4);
  });

  it('shows the layout with an empty rail when list_accounts fails, and keeps defaults when settings fail', async () => {
    const { app, view } = await renderPage({
      ...signedInHandlers(),
      list_accounts: { error: 'read failed (os error 13)' },
      get_translation_settings: { error: 'unauthorized' },
    });
    expect(view.container.querySelector('[data-testid="layout"]')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('加载账号失败: read failed (os error 13)');
    expect(app.appStore.getState().trans).toEqual({ enabled: false, sourceLang: 'auto', targetLang: 'zh-CN' });
  });

  it('checks for an update 3 s after sign-in, silently, and not when signed out before then', async () => {
    const { fake, app } = await renderPage({ ...signedInHandlers(), check_for_update: { error: 'offline' } });
    await advance(2999);
    expect(fake.callsOf('check_for_update')).toHaveLength(0);
    await advance(1);
    expect(fake.callsOf('check_for_update')).toHaveLength(1);
    expect(app.appStore.getState().toast).toBeNull();

    const page = await renderPage({ ...signedInHandlers(), logout: { value: null } });
    await advance(1000);
    await page.app.appStore.getState().doLogout();
    await advance(5000);
    expect(page.fake.callsOf('check_for_update')).toHaveLength(0);
  });
});

describe('sign-in and sign-out', () => {
  it('signs in, shows "登录成功" over the waiting text, runs init again and starts one sync interval only', async () => {
    let authed = false;
    const { fake, app, view } = await renderPage({
      ...signedInHandlers([account('a')]),
      check_auth: () => later(20, authed),
      login: () => {
        authed = true;
        return JSON.stringify({ token: 't', email: 'Real@Example.com' });
      },
      logout: () => {
        authed = false;
        return null;
      },
    });
    await advance(30);
    const ok = app.appStore.getState().doLogin('typed@example.com', 'secret1');
    await flush();
    expect(screen.getByText('正在验证登录状态…')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('登录成功');
    await advance(30);
    expect(await ok).toBe(true);
    expect(app.appStore.getState().authEmail).toBe('Real@Example.com');
    expect(view.container.querySelector('[data-testid="layout"]')).toBeTruthy();

    await app.appStore.getState().doLogout();
    await flush();
    expect(screen.getByRole('status').textContent).toBe('已退出登录');
    expect(view.container.querySelector('[data-testid="login-card"]')).toBeTruthy();
    const s = app.appStore.getState();
    expect([s.authed, s.authEmail, s.accounts, s.activeId]).toEqual([false, '', [], null]);

    const again = app.appStore.getState().doLogin('typed@example.com', 'secret1');
    await advance(30);
    expect(await again).toBe(true);
    const syncs = fake.callsOf('sync_account_profiles').length;
    await advance(3000);
    expect(fake.callsOf('sync_account_profiles').length - syncs).toBe(1);
  });

  it('takes the typed address when the reply has no e-mail, and keeps the user signed in when logout fails', async () => {
    const { app } = await loadPage({
      ...signedInHandlers(),
      login: { value: '{"token":"x","email":""}' },
      logout: { error: '退出失败' },
    });
    await app.appStore.getState().doLogin('me@example.com', 'secret1');
    expect(app.appStore.getState().authEmail).toBe('me@example.com');
    await app.appStore.getState().doLogout();
    expect(app.appStore.getState().authed).toBe(true);
    expect(app.appStore.getState().toast).toEqual({ type: 'error', message: '退出失败' });
  });

  it('sends the commands with exactly the argument keys', async () => {
    const { app, fake } = await loadPage({
      register: { value: '{}' },
      send_email_code: { value: 'ok' },
      reset_password: { value: 'ok' },
      change_password: { value: 'ok' },
      check_auth: { value: false },
    });
    const s = app.appStore.getState();
    await s.doRegister('a@b.c', 'pw pw ', '1234');
    await s.doSendCode('a@b.c', 'forget');
    await s.doResetPassword('a@b.c', '9999', 'newpass');
    await s.doChangePassword('1111', 'newpass', '');
    await s.doChangePassword('1111', 'newpass', 'old');
    expect(fake.calls.filter((c) => c.name !== 'check_auth')).toEqual([
      { name: 'register', args: { email: 'a@b.c', password: 'pw pw ', code: '1234' } },
      { name: 'send_email_code', args: { email: 'a@b.c', scene: 'forget' } },
      { name: 'reset_password', args: { email: 'a@b.c', code: '9999', newPassword: 'newpass' } },
      { name: 'change_password', args: { code: '1111', newPassword: 'newpass', oldPassword: null } },
      { name: 'change_password', args: { code: '1111', newPassword: 'newpass', oldPassword: 'old' } },
    ]);
    expect(app.appStore.getState().toast?.message).toBe('密码已修改');
  });
});

describe('toasts', () => {
  it('a second toast replaces the first and stays 2800 ms from its own start', async () => {
    const { app } = await loadPage({});
    const s = app.appStore.getState();
    s.showToast('info', 'one');
    await advance(2000);
    s.showToast('error', 'two');
    await advance(2000);
    expect(app.appStore.getState().toast).toEqual({ type: 'error', message: 'two' });
    await advance(799);
    expect(app.appStore.getState().toast).not.toBeNull();
    await advance(1);
    expect(app.appStore.getState().toast).toBeNull();
  });
});

describe('account actions', () => {
  it('select: sets activeId, syncs 2.5 s later; a failure keeps the previous account with the prefixed toast', async () => {
    const { app, fake } = await loadPage({
      select_account: (args) => (args.id === 'bad' ? fail('会话打开失败') : null),
      sync_account_profiles: { value: [account('a')] },
    });
    const s = app.appStore.getState();
    await s.selectAccount('a');
    expect(app.appStore.getState().activeId).toBe('a');
    await advance(2499);
    expect(fake.callsOf('sync_account_profiles')).toHaveLength(0);
    await advance(1);
    expect(fake.callsOf('sync_account_profiles')).toHaveLength(1);
    await s.selectAccount('bad');
    expect(app.appStore.getState().activeId).toBe('a');
    expect(app.appStore.getState().toast).toEqual({ type: 'error', message: '打开账号失败: 会话打开失败' });
  });

  it('select: the last answer wins, even when it belongs to the earlier click', async () => {
    const { app } = await loadPage({
      select_account: (args) => later(args.id === 'slow' ? 300 : 10, null),
    });
    const s = app.appStore.getState();
    void s.selectAccount('slow');
    void s.selectAccount('fast');
    await advance(20);
    expect(app.appStore.getState().activeId).toBe('fast');
    await advance(300);
    expect(app.appStore.getState().activeId).toBe('slow');
  });

  it('save replaces or appends, closes the editor, toasts the stored name, then selects', async () => {
    const { app, fake } = await loadPage({
      save_account: (args) => ({ ...(args.config as object), name: 'Stored' }),
      select_account: { value: null },
    });
    app.appStore.setState({ accounts: [account('a'), account('b')] });
    app.appStore.getState().openEditModal(account('a'));
    await app.appStore.getState().saveAccount(account('a', { name: 'x' }));
    let st = app.appStore.getState();
    expect(st.accounts.map((a) => [a.id, a.name])).toEqual([
      ['a', 'Stored'],
      ['b', 'name-b'],
    ]);
    expect([st.modalOpen, st.editingAccount]).toEqual([false, null]);
    expect(st.toast?.message).toBe('账号「Stored」已保存');
    expect(fake.callsOf('select_account')[0]?.args).toEqual({ id: 'a' });
    await app.appStore.getState().saveAccount(account('c'));
    st = app.appStore.getState();
    expect(st.accounts.map((a) => a.id)).toEqual(['a', 'b', 'c']);
  });

  it('a failed save toasts the text and rejects so that the editor stays open', async () => {
    const { app } = await loadPage({ save_account: { error: '名称不能为空' } });
    app.appStore.getState().openAddModal();
    await expect(app.appStore.getState().saveAccount(account('x'))).rejects.toBe('名称不能为空');
    expect(app.appStore.getState().modalOpen).toBe(true);
    expect(app.appStore.getState().toast).toEqual({ type: 'error', message: '名称不能为空' });
  });

  it('delete removes the account and clears activeId when it was selected', async () => {
    const { app } = await loadPage({ delete_account: { value: null } });
    app.appStore.setState({ accounts: [account('a'), account('b')], activeId: 'a' });
    await app.appStore.getState().deleteAccount('a');
    expect(app.appStore.getState().accounts.map((a) => a.id)).toEqual(['b']);
    expect(app.appStore.getState().activeId).toBeNull();
    expect(app.appStore.getState().toast).toEqual({ type: 'info', message: '账号已删除' });
  });

  it('reload and clear act only with a selected account', async () => {
    const { app, fake } = await loadPage({ reload_account: { value: null }, clear_account_cache: { value: null } });
    await app.appStore.getState().reloadActive();
    await app.appStore.getState().clearActiveCache();
    expect(fake.calls).toEqual([]);
    app.appStore.setState({ activeId: 'a' });
    await app.appStore.getState().reloadActive();
    expect(app.appStore.getState().toast).toEqual({ type: 'info', message: '页面正在重新加载' });
    await app.appStore.getState().clearActiveCache();
    expect(app.appStore.getState().toast).toEqual({ type: 'success', message: '缓存已清空并重新加载' });
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ['reload_account', { id: 'a' }],
      ['clear_account_cache', { id: 'a' }],
    ]);
  });

  it('checkProxy never fails, sends null for a disabled proxy and stores only under a given account', async () => {
    const proxy = { enabled: true, serverType: 'socks5', host: 'h', port: 1080, username: null, password: null };
    const { app, fake } = await loadPage({
      check_proxy_connectivity: (args) => (args.proxy === null ? fail('无代理') : { success: true, latencyMs: 12 }),
    });
    const s = app.appStore.getState();
    expect(await s.checkProxy({ ...proxy, enabled: false })).toEqual({ success: false, error: '无代理' });
    expect(app.appStore.getState().proxyStatus).toEqual({});
    expect(await s.checkProxy(proxy, 'a')).toEqual({ success: true, latencyMs: 12 });
    expect(app.appStore.getState().proxyStatus).toEqual({ a: { success: true, latencyMs: 12 } });
    expect(fake.calls.map((c) => c.args.proxy)).toEqual([null, proxy]);
  });
});

describe('drawer, translation and phrases', () => {
  it('toggleDrawer flips at once and keeps the new state when the command fails', async () => {
    const { app, fake } = await loadPage({ set_drawer_open: { error: 'no window' } });
    const opening = app.appStore.getState().toggleDrawer();
    expect(app.appStore.getState().drawerOpen).toBe(true);
    await advance(50); // opening waits for the frame that draws the open drawer
    await opening;
    expect(fake.calls[0]?.args).toEqual({ open: true });
    expect(app.appStore.getState().toast?.message).toBe('no window');
  });

  // The session view is laid out for the new drawer height as soon as set_drawer_open arrives, so
  // both directions wait until the page has drawn the drawer: opening at its new height, closing with
  // its header in the closed strip.
  it.each([
    ['opening', false, true],
    ['closing', true, false],
  ])('toggleDrawer: %s sends its state only after the next frame', async (_, from, to) => {
    const { app, fake } = await loadPage({ set_drawer_open: { value: null } });
    app.appStore.setState({ drawerOpen: from });
    const toggling = app.appStore.getState().toggleDrawer();
    expect(app.appStore.getState().drawerOpen).toBe(to);
    await advance(1);
    expect(fake.calls).toEqual([]);
    await advance(50);
    await toggling;
    expect(fake.calls.map((c) => c.args)).toEqual([{ open: to }]);
  });

  it.each([
    ['opening then closing', false],
    ['closing then opening', true],
  ])('toggleDrawer: %s within one frame sends only the last state', async (_, from) => {
    const { app, fake } = await loadPage({ set_drawer_open: { value: null } });
    app.appStore.setState({ drawerOpen: from });
    const first = app.appStore.getState().toggleDrawer();
    const second = app.appStore.getState().toggleDrawer();
    await advance(50);
    await Promise.all([first, second]);
    expect(fake.calls.map((c) => c.args)).toEqual([{ open: from }]);
    expect(app.appStore.getState().drawerOpen).toBe(from);
  });

  // The session view grows over a closing drawer first: the drawer is drawn closed only once the
  // program has answered that the view shows its new height, or once the answer is overdue.
  it('toggleDrawer: closing keeps the open height until set_drawer_open has answered', async () => {
    const answers: (() => void)[] = [];
    const { app, fake } = await loadPage({
      set_drawer_open: () => new Promise<null>((resolve) => answers.push(() => resolve(null))),
    });
    app.appStore.setState({ drawerOpen: true });
    const closing = app.appStore.getState().toggleDrawer();
    const drawn = () => [app.appStore.getState().drawerOpen, app.appStore.getState().drawerClosing];
    expect(drawn()).toEqual([false, true]);
    await advance(200);
    expect(fake.calls.map((c) => c.args)).toEqual([{ open: false }]);
    expect(drawn()).toEqual([false, true]);
    answers.shift()?.();
    await closing;
    expect(drawn()).toEqual([false, false]);
  });

  it.each([
    ['never answers', () => new Promise<null>(() => {})],
    ['fails', () => Promise.reject('主窗口未就绪')],
  ])('toggleDrawer: a close whose set_drawer_open %s still ends closed', async (what, handler) => {
    const { app } = await loadPage({ set_drawer_open: handler });
    app.appStore.setState({ drawerOpen: true });
    void app.appStore.getState().toggleDrawer();
    await advance(50 + app.DRAWER_CLOSE_WAIT_MS);
    expect(app.appStore.getState().drawerClosing).toBe(false);
    expect(app.appStore.getState().drawerOpen).toBe(false);
    expect(app.appStore.getState().toast?.message).toBe(what === 'fails' ? '主窗口未就绪' : undefined);
  });

  it('toggleDrawer: only the latest close ends the closing, and each toggle sends its own state', async () => {
    const answers: (() => void)[] = [];
    const { app, fake } = await loadPage({
      set_drawer_open: (args) =>
        args.open ? null : new Promise<null>((resolve) => answers.push(() => resolve(null))),
    });
    app.appStore.setState({ drawerOpen: true });
    const first = app.appStore.getState().toggleDrawer();
    await advance(50);
    // Opened again while the first close waits for its answer, and closed once more.
    const second = app.appStore.getState().toggleDrawer();
    expect(app.appStore.getState().drawerClosing).toBe(false);
    await advance(50);
    const third = app.appStore.getState().toggleDrawer();
    await advance(50);
    expect(fake.calls.map((c) => c.args)).toEqual([{ open: false }, { open: true }, { open: false }]);
    answers.shift()?.(); // the first close's answer says nothing of the view the third one grows
    await first;
    await second;
    expect(app.appStore.getState().drawerClosing).toBe(true);
    answers.shift()?.();
    await third;
    expect(app.appStore.getState().drawerClosing).toBe(false);
  });

  it('saveTranslation stores the whole record and keeps it on failure', async () => {
    const { app, fake } = await loadPage({ set_translation_settings: { error: 'disk full' } });
    await app.appStore.getState().saveTranslation({ targetLang: 'ja' });
    expect(fake.calls[0]?.args).toEqual({ settings: { enabled: false, sourceLang: 'auto', targetLang: 'ja' } });
    expect(app.appStore.getState().trans.targetLang).toBe('ja');
    expect(app.appStore.getState().toast).toEqual({ type: 'error', message: 'disk full' });
  });

  it('testTranslate switches translation on and stores it before translating with the stored languages', async () => {
    const { app, fake } = await loadPage({
      set_translation_settings: { value: null },
      translate_text: (args) => `T:${String(args.text)}`,
    });
    app.appStore.setState({ trans: { enabled: false, sourceLang: 'en', targetLang: 'ko' } });
    expect(await app.appStore.getState().testTranslate(' hi ')).toBe('T: hi ');
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ['set_translation_settings', { settings: { enabled: true, sourceLang: 'en', targetLang: 'ko' } }],
      ['translate_text', { text: ' hi ', sourceLang: 'en', targetLang: 'ko' }],
    ]);
    await expect(
      (async () => {
        fake.on('translate_text', { error: '翻译结果为空' });
        return app.appStore.getState().testTranslate('x');
      })(),
    ).rejects.toBe('翻译结果为空');
  });

  it('sendPhrase needs a selected account', async () => {
    const { app, fake } = await loadPage({ send_quick_reply: { value: null } });
    await app.appStore.getState().sendPhrase('Hi');
    expect(app.appStore.getState().toast).toEqual({ type: 'error', message: '请先选择一个账号' });
    expect(fake.calls).toEqual([]);
    app.appStore.setState({ activeId: 'a' });
    await app.appStore.getState().sendPhrase('我们可以给老客户 10% 的折扣。');
    expect(fake.calls[0]?.args).toEqual({ id: 'a', text: '我们可以给老客户 10% 的折扣。' });
    expect(app.appStore.getState().toast).toEqual({ type: 'success', message: '话术已注入输入框' });
  });
});

describe('updater store', () => {
  it('a second check while one runs answers the previous info without a call', async () => {
    const first = { available: false, currentVersion: '0.1.0' };
    const { updater, fake } = await loadPage({ check_for_update: () => later(100, first) });
    const u = updater.updaterStore.getState();
    const a = u.checkForUpdate();
    expect(await u.checkForUpdate()).toBeNull();
    await advance(100);
    expect(await a).toEqual(first);
    const b = u.checkForUpdate();
    expect(await u.checkForUpdate()).toEqual(first);
    await advance(100);
    await b;
    expect(fake.callsOf('check_for_update')).toHaveLength(2);
    fake.on('check_for_update', { error: 'offline' });
    expect(await u.checkForUpdate()).toBeNull();
    expect(updater.updaterStore.getState().info).toEqual(first);
  });

  it('install runs once at a time and relaunches after success; a failure returns to idle', async () => {
    const { updater, fake } = await loadPage({ install_update: () => later(100, null), relaunch: { value: null } });
    const u = updater.updaterStore.getState();
    const run = u.installUpdate();
    void u.installUpdate();
    expect(updater.updaterStore.getState().installing).toBe(true);
    await advance(100);
    await run;
    expect(fake.names()).toEqual(['install_update', 'relaunch']);
    fake.on('install_update', { error: 'signature mismatch' });
    await u.installUpdate();
    expect(updater.updaterStore.getState().installing).toBe(false);
    expect(fake.callsOf('relaunch')).toHaveLength(1);
  });
});

describe('helpers', () => {
  it('accountDisplayName falls back from nickname to user name to name', async () => {
    const { platforms } = await loadPage({});
    const cases: [Partial<ReturnType<typeof account>>, string][] = [
      [{ nickname: '  Ann  ', username: 'u' }, 'Ann'],
      [{ nickname: '  ', username: ' @bob ' }, '@bob'],
      [{ username: 'WhatsApp', name: 'Shop' }, 'Shop'],
      [{ username: 'WeChat', name: 'Shop2' }, 'Shop2'],
      [{ username: '微信', name: ' Shop3 ' }, 'Shop3'],
      [{ name: 'TG-001' }, '读取昵称中…（打开会话后稍候）'],
      [{ name: 'wa-7' }, '读取昵称中…（打开会话后稍候）'],
      [{ name: 'my socks5 line' }, '读取昵称中…（打开会话后稍候）'],
      [{ name: '美国代理' }, '读取昵称中…（打开会话后稍候）'],
      [{ name: 'XTG-1' }, 'XTG-1'],
      [{ name: '' }, ''],
    ];
    for (const [extra, expected] of cases) {
      expect(platforms.accountDisplayName(account('x', extra))).toBe(expected);
    }
  });

  it('platformIconId maps editions to whatsapp and the empty id to custom', async () => {
    const { platforms } = await loadPage({});
    expect(['whatsapp_crm', 'whatsapp', 'telegram', ''].map(platforms.platformIconId)).toEqual([
      'whatsapp',
      'whatsapp',
      'telegram',
      'custom',
    ]);
  });

  it('loadPlatforms caches success only; a failure logs and answers an empty list', async () => {
    const list = [{ id: 'qq', name: 'QQ', url: '', color: '#12B7F5', letter: 'Q', region: 'mainland', version: '1.0.0', order: 2 }];
    const { platforms, fake } = await loadPage({ list_platforms: { error: 'bad manifest' } });
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await platforms.loadPlatforms()).toEqual([]);
    expect(log).toHaveBeenCalledWith('加载平台清单失败:', 'bad manifest');
    expect(platforms.cachedPlatform('qq')).toBeUndefined();
    fake.on('list_platforms', { value: list });
    expect(await platforms.loadPlatforms()).toEqual(list);
    expect(await platforms.loadPlatforms()).toEqual(list);
    expect(fake.callsOf('list_platforms')).toHaveLength(2);
    expect(platforms.cachedPlatform('qq')?.letter).toBe('Q');
    log.mockRestore();
  });
});
