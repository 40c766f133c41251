import { act, render } from '@testing-library/react';
import { vi } from 'vitest';
import { IPC_GLOBAL } from '../bridge/invoke';
import { createFakeBridge, type FakeBridge, type Handler } from '../bridge/fake_bridge';
import type { AccountConfig } from '../types';

export type Handlers = Record<string, Handler | { value: unknown } | { error: string }>;

/** The answers of a signed-in start with the given accounts. */
export function signedInHandlers(accounts: AccountConfig[] = []): Handlers {
  return {
    check_auth: { value: true },
    list_accounts: { value: accounts },
    get_translation_settings: { value: { enabled: false, sourceLang: 'auto', targetLang: 'zh-CN' } },
    sync_account_profiles: () => accounts,
    list_platforms: { value: [] },
    check_for_update: { value: { available: false, currentVersion: '0.1.0' } },
    select_account: { value: null },
    set_drawer_open: { value: null },
  };
}

/** Fresh stores and views over a fake bridge, as after a page load. */
export async function loadPage(handlers: Handlers) {
  vi.resetModules();
  const fake: FakeBridge = createFakeBridge(handlers);
  (window as unknown as Record<string, unknown>)[IPC_GLOBAL] = fake.ipc;
  const app = await import('../stores/app_store');
  const updater = await import('../stores/updater_store');
  const platforms = await import('../stores/platforms');
  const { AppRoot } = await import('../views/app_root');
  return { fake, app, updater, platforms, AppRoot };
}

export async function renderPage(handlers: Handlers) {
  const page = await loadPage(handlers);
  const view = render(<page.AppRoot />);
  await flush();
  return { ...page, view };
}

/** Lets pending promise callbacks run (under fake timers too). */
export async function flush(rounds = 10) {
  for (let i = 0; i < rounds; i++) {
    await act(async () => {
      await Promise.resolve();
    });
  }
}

export async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

export function account(id: string, extra: Partial<AccountConfig> = {}): AccountConfig {
  return {
    id,
    name: `name-${id}`,
    url: 'https://web.telegram.org/a/',
    platform: 'telegram',
    proxy: null,
    userAgent: null,
    username: null,
    nickname: null,
    ...extra,
  };
}
