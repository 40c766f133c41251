import type { Handlers } from '../testing/page';
import { fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { later } from '../bridge/fake_bridge';
import { account, advance, flush, renderPage, signedInHandlers } from '../testing/page';
import type { PlatformManifest } from '../types';

const P = (id: string, name: string, url: string, region: string, order: number): PlatformManifest => ({
  id,
  name,
  url,
  color: '#123456',
  letter: id.slice(0, 2).toUpperCase(),
  region,
  version: '1.0.0',
  order,
});

const PLATFORMS = [
  P('custom', '自定义', '', 'custom', 999),
  P('wechat', '微信', 'https://web.wechat.com/', 'mainland', 1),
  P('qq', 'QQ', 'https://im.qq.com/', 'mainland', 2),
  P('whatsapp', 'WhatsApp 基础版', 'https://web.whatsapp.com/', 'overseas', 1),
  P('telegram', 'Telegram', 'https://web.telegram.org/a/', 'overseas', 5),
];

const DEFAULT = { enabled: true, serverType: '', host: 'gw.example.net', port: 7890, username: 'u1', password: null };

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

async function openEditor(extra: Handlers = {}, accounts = [account('a')]) {
  const page = await renderPage({
    ...signedInHandlers(accounts),
    list_platforms: { value: PLATFORMS },
    resolve_default_proxy_for_new_account: { value: DEFAULT },
    save_account: (args) => args.config,
    ...extra,
  });
  return page;
}

const editor = () => within(screen.getByTestId('editor'));
const saveButton = () => editor().getByRole('button', { name: /保存并打开|保存修改|保存中…/ }) as HTMLButtonElement;

describe('account editor', () => {
  it('adds an overseas account with the offered default proxy and saves the record in key order, then selects it', async () => {
    const { app, fake } = await openEditor();
    app.appStore.getState().openAddModal();
    await flush();
    expect(editor().getByText('添加应用')).toBeTruthy();
    expect(fake.callsOf('resolve_default_proxy_for_new_account')[0]?.args).toEqual({ platformRegion: 'overseas' });
    expect(editor().getByRole('button', { name: '代理已开' })).toBeTruthy();
    expect((editor().getByLabelText('serverType') as HTMLSelectElement).value).toBe('socks5');
    expect((editor().getByPlaceholderText(/^主机，例如 /) as HTMLInputElement).value).toBe('gw.example.net');
    expect((editor().getByPlaceholderText('端口') as HTMLInputElement).value).toBe('7890');
    expect((editor().getByPlaceholderText('密码（没有就留空）') as HTMLInputElement).type).toBe('password');
    expect(saveButton().disabled).toBe(true);
    fireEvent.click(editor().getByText('Telegram'));
    expect((editor().getByPlaceholderText('例如：店铺A 或 Telegram 账号') as HTMLInputElement).value).toBe('Telegram');
    await flush();
    fireEvent.change(editor().getByPlaceholderText('有昵称就填，没有可留空'), { target: { value: ' Shop A ' } });
    expect(saveButton().textContent).toBe('保存并打开');
    fireEvent.click(saveButton());
    fireEvent.click(saveButton());
    await flush();
    const saves = fake.callsOf('save_account');
    expect(saves).toHaveLength(1);
    const config = saves[0]?.args.config as Record<string, unknown>;
    expect(Object.keys(config)).toEqual(['id', 'name', 'username', 'nickname', 'url', 'platform', 'proxy']);
    expect(config).toMatchObject({
      name: 'Shop A',
      username: 'Telegram',
      nickname: 'Shop A',
      url: 'https://web.telegram.org/a/',
      platform: 'telegram',
      proxy: { enabled: true, serverType: 'socks5', host: 'gw.example.net', port: 7890, username: 'u1', password: '' },
    });
    expect(String(config.id)).toMatch(/^[0-9a-f-]{36}$/);
    expect(screen.queryByTestId('editor')).toBeNull();
    expect(fake.callsOf('select_account')[0]?.args).toEqual({ id: config.id });
    expect(screen.getByRole('status').textContent).toBe('账号「Shop A」已保存');
  });

  it('shows "打开代理" and no fields without a default proxy; the mainland tab picks its first entry and drops the proxy', async () => {
    const { app, fake } = await openEditor({ resolve_default_proxy_for_new_account: { value: null } });
    app.appStore.getState().openAddModal();
    await flush();
    expect(editor().getByRole('button', { name: '打开代理' })).toBeTruthy();
    expect(editor().queryByPlaceholderText('端口')).toBeNull();
    fireEvent.click(editor().getByRole('button', { name: '打开代理' }));
    fireEvent.change(editor().getByPlaceholderText(/^主机/), { target: { value: 'h' } });
    fireEvent.click(editor().getByRole('button', { name: '大陆应用' }));
    expect(editor().getByRole('button', { name: '打开代理' })).toBeTruthy();
    const grid = within(screen.getByTestId('platform-grid'));
    expect(grid.getAllByRole('button').map((b) => b.getAttribute('data-platform'))).toEqual(['wechat', 'qq']);
    expect((editor().getByPlaceholderText('例如：店铺A 或 Telegram 账号') as HTMLInputElement).value).toBe('微信');
    fireEvent.click(editor().getByRole('button', { name: /高级/ }));
    expect((editor().getByPlaceholderText('https://') as HTMLInputElement).value).toBe('https://web.wechat.com/');
    expect(fake.callsOf('resolve_default_proxy_for_new_account')).toHaveLength(1);
  });

  it('keeps the address for the custom entry and shows the address field', async () => {
    const { app } = await openEditor({ resolve_default_proxy_for_new_account: { value: null } });
    app.appStore.getState().openAddModal();
    await flush();
    fireEvent.click(editor().getByRole('button', { name: '自定义网址' }));
    expect(editor().getByText('网页地址')).toBeTruthy();
    expect((editor().getByPlaceholderText('https://') as HTMLInputElement).value).toBe('https://web.telegram.org/a/');
    expect(editor().getByText('自己填写网址')).toBeTruthy();
  });

  it('resets the port with the type and sends a non-number port as 0; proxy null when switched off', async () => {
    const { app, fake } = await openEditor();
    app.appStore.getState().openAddModal();
    await flush();
    const port = () => editor().getByPlaceholderText('端口') as HTMLInputElement;
    fireEvent.change(port(), { target: { value: '3128' } });
    fireEvent.change(editor().getByLabelText('serverType'), { target: { value: 'http' } });
    expect(port().value).toBe('8080');
    fireEvent.change(editor().getByLabelText('serverType'), { target: { value: 'socks5' } });
    expect(port().value).toBe('1080');
    fireEvent.change(port(), { target: { value: '' } });
    fireEvent.change(editor().getByPlaceholderText('有昵称就填，没有可留空'), { target: { value: 'n' } });
    fireEvent.click(saveButton());
    await flush();
    expect((fake.callsOf('save_account')[0]?.args.config as { proxy: { port: number } }).proxy.port).toBe(0);

    app.appStore.getState().openAddModal();
    await flush();
    fireEvent.click(editor().getByRole('button', { name: '代理已开' }));
    fireEvent.change(editor().getByPlaceholderText('有昵称就填，没有可留空'), { target: { value: 'n2' } });
    fireEvent.click(saveButton());
    await flush();
    expect((fake.callsOf('save_account')[1]?.args.config as { proxy: unknown }).proxy).toBeNull();
  });

  it('validates the address scheme in any letter case', async () => {
    const { app } = await openEditor({ resolve_default_proxy_for_new_account: { value: null } });
    app.appStore.getState().openAddModal();
    await flush();
    fireEvent.change(editor().getByPlaceholderText('有昵称就填，没有可留空'), { target: { value: 'n' } });
    fireEvent.click(editor().getByRole('button', { name: /高级/ }));
    const cases: [string, boolean][] = [
      ['HTTPS://x', true],
      ['http://a', true],
      ['https://', false],
      ['ftp://x', false],
      ['example.com', false],
      ['  https://ok  ', true],
    ];
    for (const [url, ok] of cases) {
      fireEvent.change(editor().getByPlaceholderText('https://'), { target: { value: url } });
      expect([url, !saveButton().disabled]).toEqual([url, ok]);
    }
  });

  it('edits an account with only a name: the name shows as nickname; the tab only switches the grid', async () => {
    const acc = account('a', { name: 'Only', platform: 'qq', url: 'https://im.qq.com/', proxy: null });
    const { app, fake } = await openEditor({}, [acc]);
    app.appStore.getState().openEditModal(acc);
    await flush();
    expect(editor().getByText('修改账号')).toBeTruthy();
    expect((editor().getByPlaceholderText('有昵称就填，没有可留空') as HTMLInputElement).value).toBe('Only');
    expect(screen.getByTestId('platform-grid').querySelector('[data-platform="qq"]')).toBeTruthy();
    fireEvent.click(editor().getByRole('button', { name: '海外应用' }));
    expect(editor().getByRole('button', { name: '打开代理' })).toBeTruthy();
    fireEvent.click(editor().getByText('Telegram'));
    expect(editor().getByRole('button', { name: '打开代理' })).toBeTruthy();
    fireEvent.click(editor().getByRole('button', { name: '自定义网址' }));
    expect(screen.getByTestId('platform-grid').querySelector('[data-platform="custom"]')).toBeTruthy();
    expect(editor().queryByText('网页地址')).toBeNull();
    fireEvent.click(editor().getByRole('button', { name: '大陆应用' }));
    fireEvent.click(editor().getByText('QQ', { selector: 'div' }));
    expect(saveButton().textContent).toBe('保存修改');
    fireEvent.click(saveButton());
    await flush();
    expect(fake.callsOf('save_account')[0]?.args.config).toEqual({
      id: 'a',
      name: 'Only',
      username: null,
      nickname: 'Only',
      url: 'https://im.qq.com/',
      platform: 'qq',
      proxy: null,
    });
    expect(fake.callsOf('resolve_default_proxy_for_new_account')).toHaveLength(0);
  });

  it('fills the nickname field from nickname, else nothing beside a user name, else the name', async () => {
    const cases: [Partial<ReturnType<typeof account>>, string][] = [
      [{ nickname: 'Nick', username: 'u', name: 'N' }, 'Nick'],
      [{ nickname: null, username: 'u', name: 'N' }, ''],
      [{ nickname: '', username: null, name: 'N' }, 'N'],
      [{ nickname: null, username: '', name: 'N' }, 'N'],
    ];
    const { app } = await openEditor();
    for (const [extra, expected] of cases) {
      app.appStore.getState().openEditModal(account('a', extra));
      await flush();
      expect((editor().getByPlaceholderText('有昵称就填，没有可留空') as HTMLInputElement).value).toBe(expected);
    }
  });

  it('a failed save leaves the dialog open with the save button enabled', async () => {
    const { app } = await openEditor({ save_account: { error: '网址无效' } });
    app.appStore.getState().openAddModal();
    await flush();
    fireEvent.change(editor().getByPlaceholderText('有昵称就填，没有可留空'), { target: { value: 'n' } });
    fireEvent.click(saveButton());
    await flush();
    expect(screen.getByTestId('editor')).toBeTruthy();
    expect(saveButton().disabled).toBe(false);
    expect(screen.getByRole('status').textContent).toBe('网址无效');
  });

  it('a save whose selection fails closes the dialog and shows the selection error', async () => {
    const { app } = await openEditor({ select_account: { error: 'boom' } });
    app.appStore.getState().openAddModal();
    await flush();
    fireEvent.change(editor().getByPlaceholderText('有昵称就填，没有可留空'), { target: { value: 'n' } });
    fireEvent.click(saveButton());
    await flush();
    expect(screen.queryByTestId('editor')).toBeNull();
    expect(app.appStore.getState().accounts.map((a) => a.name)).toContain('n');
    expect(screen.getByRole('status').textContent).toBe('打开账号失败: boom');
  });

  it('tests the proxy inline, success and failure, storing nothing in proxyStatus', async () => {
    const { app, fake } = await openEditor({
      check_proxy_connectivity: () => later(50, { success: true, ip: '198.51.100.2', latencyMs: 88 }),
    });
    app.appStore.getState().openAddModal();
    await flush();
    const testButton = () => editor().getByRole('button', { name: /先测一下能不能连|检测中…/ }) as HTMLButtonElement;
    fireEvent.click(testButton());
    await flush();
    expect(testButton().textContent).toBe('检测中…');
    expect(testButton().disabled).toBe(true);
    await advance(50);
    expect(screen.getByTestId('proxy-test-result').textContent).toBe('成功，出口 IP 198.51.100.2 · 88ms');
    expect(fake.callsOf('check_proxy_connectivity')[0]?.args.proxy).toMatchObject({ host: 'gw.example.net', port: 7890 });
    fake.on('check_proxy_connectivity', { error: '代理握手失败' });
    fireEvent.click(testButton());
    await flush();
    expect(screen.getByTestId('proxy-test-result').textContent).toBe('失败：代理握手失败');
    fake.on('check_proxy_connectivity', { value: { success: false, error: null } });
    fireEvent.click(testButton());
    await flush();
    expect(screen.getByTestId('proxy-test-result').textContent).toBe('失败：连接失败');
    expect(app.appStore.getState().proxyStatus).toEqual({});
    fireEvent.change(editor().getByPlaceholderText(/^主机/), { target: { value: '' } });
    expect(testButton().disabled).toBe(true);
  });

  it('drops a late default proxy after a hand edit, while the newest request still fills the form', async () => {
    let n = 0;
    const { app } = await openEditor({
      resolve_default_proxy_for_new_account: () => {
        n++;
        return later(n === 1 ? 200 : 50, { ...DEFAULT, host: `gw${n}.example.net` });
      },
    });
    app.appStore.getState().openAddModal();
    await flush();
    fireEvent.click(editor().getByRole('button', { name: '打开代理' }));
    fireEvent.change(editor().getByPlaceholderText(/^主机/), { target: { value: 'mine.example.org' } });
    await advance(250);
    expect((editor().getByPlaceholderText(/^主机/) as HTMLInputElement).value).toBe('mine.example.org');
    fireEvent.click(editor().getByText('WhatsApp 基础版'));
    await advance(60);
    expect((editor().getByPlaceholderText(/^主机/) as HTMLInputElement).value).toBe('gw2.example.net');
  });
});
