import { fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fail } from '../bridge/fake_bridge';
import { advance, flush, renderPage } from '../testing/page';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const signedOut = { check_auth: { value: false } };

function type(placeholder: string, value: string) {
  fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value } });
}

function submit(): HTMLButtonElement {
  return document.querySelector('button[type="submit"]') as HTMLButtonElement;
}

describe('sign-in screen', () => {
  it('enables the submit button only for a non-blank e-mail and a 6-character password', async () => {
    await renderPage(signedOut);
    expect(submit().disabled).toBe(true);
    type('name@example.com', '  ');
    type('至少 6 位', '123456');
    expect(submit().disabled).toBe(true);
    type('name@example.com', 'a@b.c');
    type('至少 6 位', '12345');
    expect(submit().disabled).toBe(true);
    type('至少 6 位', '123456');
    expect(submit().disabled).toBe(false);
    expect(submit().textContent).toBe('登录');
  });

  it('needs a code of 4 characters after trimming in the register mode', async () => {
    await renderPage(signedOut);
    fireEvent.click(screen.getByRole('button', { name: '注册' }));
    type('name@example.com', 'a@b.c');
    type('至少 6 位', '123456');
    type('6 位验证码', ' 123 ');
    expect(submit().disabled).toBe(true);
    type('6 位验证码', ' 1234 ');
    expect(submit().disabled).toBe(false);
    expect(submit().textContent).toBe('验证并注册');
  });

  it('signs in with the trimmed e-mail and the untrimmed password on Enter', async () => {
    const { fake } = await renderPage({ ...signedOut, login: { value: '{}' } });
    type('name@example.com', '  me@example.com ');
    type('至少 6 位', ' pass word ');
    fireEvent.submit(screen.getByPlaceholderText('至少 6 位').closest('form') as HTMLFormElement);
    await flush();
    expect(fake.callsOf('login')[0]?.args).toEqual({ email: 'me@example.com', password: ' pass word ' });
  });

  it('keeps the fields and shows the service text when sign-in is refused', async () => {
    await renderPage({ ...signedOut, login: () => fail('账号或密码错误') });
    type('name@example.com', 'me@example.com');
    type('至少 6 位', 'secret1');
    fireEvent.click(submit());
    await flush();
    expect(screen.getByRole('status').textContent).toBe('账号或密码错误');
    expect((screen.getByPlaceholderText('至少 6 位') as HTMLInputElement).value).toBe('secret1');
    expect(submit().disabled).toBe(false);
  });

  it('requests a code with the scene of the mode and counts down from 60, kept across mode changes', async () => {
    const { fake } = await renderPage({ ...signedOut, send_email_code: { value: 'ok' } });
    fireEvent.click(screen.getByRole('button', { name: '注册' }));
    const codeButton = () => screen.getByRole('button', { name: /获取验证码|\d+s/ }) as HTMLButtonElement;
    expect(codeButton().disabled).toBe(true);
    type('name@example.com', ' me@example.com ');
    fireEvent.click(codeButton());
    await flush();
    expect(fake.callsOf('send_email_code')[0]?.args).toEqual({ email: 'me@example.com', scene: 'register' });
    expect(screen.getByRole('status').textContent).toBe('验证码已发送，请查收邮箱');
    expect(codeButton().textContent).toBe('60s');
    expect(codeButton().disabled).toBe(true);
    await advance(1000);
    expect(codeButton().textContent).toBe('59s');
    fireEvent.click(screen.getByRole('button', { name: '登录' }));
    fireEvent.click(screen.getByRole('button', { name: '注册' }));
    expect(codeButton().textContent).toBe('59s');
    for (let i = 0; i < 58; i++) await advance(1000);
    expect(codeButton().textContent).toBe('1s');
    await advance(1000);
    expect(codeButton().textContent).toBe('获取验证码');
    expect(codeButton().disabled).toBe(false);
  });

  it('starts no countdown when the code request fails', async () => {
    await renderPage({ ...signedOut, send_email_code: { error: '发送过于频繁' } });
    fireEvent.click(screen.getByRole('button', { name: '注册' }));
    type('name@example.com', 'me@example.com');
    fireEvent.click(screen.getByRole('button', { name: '获取验证码' }));
    await flush();
    expect(screen.getByRole('status').textContent).toBe('发送过于频繁');
    expect(screen.getByRole('button', { name: '获取验证码' })).toBeTruthy();
  });

  it('resets a password with the scene "forget" and returns to login with the e-mail kept', async () => {
    const { fake } = await renderPage({
      ...signedOut,
      send_email_code: { value: 'ok' },
      reset_password: { value: 'ok' },
    });
    type('name@example.com', 'me@example.com');
    fireEvent.click(screen.getByRole('button', { name: '忘记密码？' }));
    expect(screen.getByText('新密码')).toBeTruthy();
    expect(submit().textContent).toBe('重置密码');
    fireEvent.click(screen.getByRole('button', { name: '获取验证码' }));
    await flush();
    expect(fake.callsOf('send_email_code')[0]?.args.scene).toBe('forget');
    type('6 位验证码', ' 8888 ');
    type('至少 6 位', 'newpass');
    fireEvent.click(submit());
    await flush();
    expect(fake.callsOf('reset_password')[0]?.args).toEqual({ email: 'me@example.com', code: '8888', newPassword: 'newpass' });
    expect(screen.getByRole('status').textContent).toBe('密码已重置，请登录');
    expect(submit().textContent).toBe('登录');
    expect((screen.getByPlaceholderText('name@example.com') as HTMLInputElement).value).toBe('me@example.com');
    expect((screen.getByPlaceholderText('至少 6 位') as HTMLInputElement).value).toBe('');
    fireEvent.click(screen.getByRole('button', { name: '注册' }));
    expect((screen.getByPlaceholderText('6 位验证码') as HTMLInputElement).value).toBe('');
  });

  it('shows the footer with the mail sender and "返回登录" outside the login mode', async () => {
    await renderPage(signedOut);
    expect(screen.getByText(/^验证邮件由 .+ 发送$/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '注册' }));
    fireEvent.click(screen.getByRole('button', { name: '返回登录' }));
    expect(screen.getByRole('button', { name: '忘记密码？' })).toBeTruthy();
  });
});
