import type { Handlers } from '../testing/page';
import { fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { later } from '../bridge/fake_bridge';
import { advance, flush, renderPage, signedInHandlers } from '../testing/page';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

async function openSettings(extra: Handlers = {}) {
  const page = await renderPage({
    ...signedInHandlers(),
    set_translation_settings: { value: null },
    translate_text: (args) => `早上好：${String(args.text)}`,
    ...extra,
  });
  page.app.appStore.getState().openSettings();
  await flush();
  return page;
}

const dialog = () => within(screen.getByTestId('settings'));

describe('settings dialog', () => {
  it('shows the current settings; cancel discards changes and the next opening shows trans again', async () => {
    const { app, fake } = await openSettings();
    const source = () => dialog().getByLabelText('settings-source') as HTMLSelectElement;
    expect(source().value).toBe('auto');
    expect((dialog().getByLabelText('settings-target') as HTMLSelectElement).options).toHaveLength(13);
    fireEvent.change(source(), { target: { value: 'ja' } });
    fireEvent.click(dialog().getByRole('button', { name: '取消' }));
    expect(screen.queryByTestId('settings')).toBeNull();
    app.appStore.getState().openSettings();
    await flush();
    expect(source().value).toBe('auto');
    expect(fake.callsOf('set_translation_settings')).toHaveLength(0);
  });

  it('"保存并同步" stores the local fields and closes, also when saving fails', async () => {
    const { app, fake } = await openSettings({ set_translation_settings: { error: 'unauthorized' } });
    fireEvent.click(dialog().getByRole('checkbox'));
    fireEvent.change(dialog().getByLabelText('settings-target'), { target: { value: 'en' } });
    fireEvent.click(dialog().getByRole('button', { name: '保存并同步' }));
    await flush();
    expect(fake.callsOf('set_translation_settings')[0]?.args).toEqual({
      settings: { enabled: true, sourceLang: 'auto', targetLang: 'en' },
    });
    expect(screen.queryByTestId('settings')).toBeNull();
    expect(screen.getByRole('status').textContent).toBe('unauthorized');
    expect(app.appStore.getState().trans.targetLang).toBe('en');
  });

  it('"保存并同步" clicked twice while its save runs stores once, then closes', async () => {
    const { fake } = await openSettings({ set_translation_settings: () => later(50, null) });
    const button = dialog().getByRole('button', { name: '保存并同步' });
    fireEvent.click(button);
    fireEvent.click(button);
    await advance(60);
    expect(fake.callsOf('set_translation_settings')).toHaveLength(1);
    expect(screen.queryByTestId('settings')).toBeNull();
  });

  it('the test translation switches translation on everywhere and uses the stored languages and the untrimmed text', async () => {
    const { fake } = await openSettings({ translate_text: (args) => later(30, `R(${String(args.text)})`) });
    fireEvent.change(dialog().getByLabelText('settings-source'), { target: { value: 'fr' } });
    fireEvent.change(dialog().getByLabelText('test-text'), { target: { value: '  bonjour ' } });
    fireEvent.click(dialog().getByRole('button', { name: '立即测试' }));
    await flush();
    expect(dialog().getByRole('button', { name: '翻译中…' })).toBeTruthy();
    expect((dialog().getByRole('checkbox') as HTMLInputElement).checked).toBe(true);
    expect(screen.getByRole('switch').getAttribute('aria-checked')).toBe('true');
    await advance(30);
    expect(fake.callsOf('translate_text')[0]?.args).toEqual({ text: '  bonjour ', sourceLang: 'auto', targetLang: 'zh-CN' });
    expect(screen.getByTestId('test-result').textContent).toBe('结果：R(  bonjour )');
    fake.on('translate_text', { error: '未登录，无法翻译' });
    fireEvent.click(dialog().getByRole('button', { name: '立即测试' }));
    await flush();
    expect(screen.queryByTestId('test-result')).toBeNull();
    expect(screen.getByTestId('test-error').textContent).toBe('未登录，无法翻译');
    fireEvent.change(dialog().getByLabelText('test-text'), { target: { value: '   ' } });
    expect((dialog().getByRole('button', { name: '立即测试' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('without a known address shows "未知" and no code can be requested', async () => {
    await openSettings();
    expect(screen.getByTestId('auth-email').textContent).toBe('未知');
    expect((dialog().getByRole('button', { name: '获取验证码' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('changes the password with a mailed code; the countdown goes on while the dialog is closed', async () => {
    const { app, fake } = await openSettings({ send_email_code: { value: 'ok' }, change_password: { value: 'ok' } });
    app.appStore.setState({ authEmail: 'me@example.com' });
    await flush();
    fireEvent.click(dialog().getByRole('button', { name: '获取验证码' }));
    await flush();
    expect(fake.callsOf('send_email_code')[0]?.args).toEqual({ email: 'me@example.com', scene: 'change_password' });
    expect(dialog().getByRole('button', { name: '60s' })).toBeTruthy();
    app.appStore.getState().closeSettings();
    for (let i = 0; i < 10; i++) await advance(1000);
    app.appStore.getState().openSettings();
    await flush();
    expect(dialog().getByRole('button', { name: '50s' })).toBeTruthy();

    const confirm = () => dialog().getByRole('button', { name: '确认修改密码' }) as HTMLButtonElement;
    fireEvent.change(dialog().getByPlaceholderText('新密码（至少 6 位）'), { target: { value: '12345' } });
    fireEvent.change(dialog().getByPlaceholderText('邮箱验证码'), { target: { value: '1234' } });
    expect(confirm().disabled).toBe(true);
    fireEvent.change(dialog().getByPlaceholderText('新密码（至少 6 位）'), { target: { value: '123456' } });
    fireEvent.change(dialog().getByPlaceholderText('邮箱验证码'), { target: { value: ' 123 ' } });
    expect(confirm().disabled).toBe(true);
    fireEvent.change(dialog().getByPlaceholderText('邮箱验证码'), { target: { value: ' 5678 ' } });
    fireEvent.click(confirm());
    await flush();
    expect(fake.callsOf('change_password')[0]?.args).toEqual({ code: '5678', newPassword: '123456', oldPassword: null });
    expect(screen.getByRole('status').textContent).toBe('密码已修改');
    expect((dialog().getByPlaceholderText('邮箱验证码') as HTMLInputElement).value).toBe('');
  });

  it('"退出登录" closes the dialog and signs out without asking', async () => {
    const confirmSpy = vi.spyOn(window, 'confirm');
    const { fake } = await openSettings({ logout: { value: null } });
    fireEvent.click(dialog().getByRole('button', { name: '退出登录' }));
    await flush();
    expect(fake.callsOf('logout')).toHaveLength(1);
    expect(confirmSpy).not.toHaveBeenCalled();
    expect(screen.getByTestId('login-card')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('已退出登录');
  });

  it('shows the version row before and after checks', async () => {
    const { fake } = await openSettings({ check_for_update: () => later(20, { available: false, currentVersion: '0.1.0' }) });
    expect(screen.getByTestId('version-row').textContent).toBe('v0.1.0');
    fireEvent.click(dialog().getByRole('button', { name: '检查更新' }));
    await flush();
    expect((dialog().getByRole('button', { name: '检查中…' }) as HTMLButtonElement).disabled).toBe(true);
    await advance(20);
    expect(screen.getByTestId('version-row').textContent).toBe('v0.1.0（已是最新）');
    fake.on('check_for_update', { value: { available: true, version: '0.2.0', currentVersion: '0.1.0' } });
    fireEvent.click(dialog().getByRole('button', { name: '检查更新' }));
    await flush();
    expect(screen.getByTestId('version-row').textContent).toBe('v0.1.0→ v0.2.0 可更新');
    expect(dialog().getByRole('button', { name: '立即更新' })).toBeTruthy();
  });
});

describe('update prompt', () => {
  const offer = { available: true, version: '0.2.0', currentVersion: '0.1.0', releaseNotes: '修复\n  若干问题', pubDate: '2026-12-01' };

  it('appears after the silent check; install runs once, then relaunch', async () => {
    const { fake } = await renderPage({
      ...signedInHandlers(),
      check_for_update: { value: offer },
      install_update: () => later(100, null),
      relaunch: { value: null },
    });
    expect(screen.queryByTestId('update-prompt')).toBeNull();
    await advance(3000);
    const prompt = within(screen.getByTestId('update-prompt'));
    expect(prompt.getByText('v0.2.0')).toBeTruthy();
    expect(prompt.getByText('2026-12-01')).toBeTruthy();
    expect(prompt.getByText(/修复/).textContent).toBe('修复\n  若干问题');
    fireEvent.click(prompt.getByRole('button', { name: '立即更新' }));
    fireEvent.click(prompt.getByRole('button', { name: /立即更新|下载安装中…/ }));
    await flush();
    expect(prompt.getByRole('button', { name: '下载安装中…' })).toBeTruthy();
    expect((prompt.getByRole('button', { name: '下次再说' }) as HTMLButtonElement).disabled).toBe(true);
    await advance(100);
    expect(fake.names().filter((n) => n === 'install_update' || n === 'relaunch')).toEqual(['install_update', 'relaunch']);
  });

  it('a failed install returns to idle; a dismissed version is not offered again but settings still install it', async () => {
    const { updater, fake } = await renderPage({
      ...signedInHandlers(),
      check_for_update: { value: offer },
      install_update: { error: 'bad signature' },
    });
    await advance(3000);
    const prompt = within(screen.getByTestId('update-prompt'));
    fireEvent.click(prompt.getByRole('button', { name: '立即更新' }));
    await flush();
    expect(prompt.getByRole('button', { name: '立即更新' })).toBeTruthy();
    expect(screen.queryByRole('status')).toBeNull();
    fireEvent.click(prompt.getByRole('button', { name: '下次再说' }));
    expect(screen.queryByTestId('update-prompt')).toBeNull();
    await updater.updaterStore.getState().checkForUpdate();
    await flush();
    expect(screen.queryByTestId('update-prompt')).toBeNull();
    const page = (await import('../stores/app_store')).appStore;
    page.getState().openSettings();
    await flush();
    fireEvent.click(within(screen.getByTestId('settings')).getByRole('button', { name: '立即更新' }));
    await flush();
    expect(fake.callsOf('install_update')).toHaveLength(2);
  });

  it('no prompt for an available update without a version; the cross works during installation', async () => {
    const { updater } = await renderPage({
      ...signedInHandlers(),
      check_for_update: { value: { available: true, version: '', currentVersion: '0.1.0' } },
      install_update: () => later(10000, null),
    });
    await advance(3000);
    expect(screen.queryByTestId('update-prompt')).toBeNull();
    updater.updaterStore.setState({ info: offer });
    await flush();
    const prompt = within(screen.getByTestId('update-prompt'));
    fireEvent.click(prompt.getByRole('button', { name: '立即更新' }));
    await flush();
    fireEvent.click(prompt.getByRole('button', { name: 'close' }));
    expect(screen.queryByTestId('update-prompt')).toBeNull();
    expect(updater.updaterStore.getState().dismissedVersion).toBe('0.2.0');
  });
});
