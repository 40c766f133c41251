import type { Browser } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import type { AccountConfig, PlatformManifest } from '../src/types';
import { launch, newSession, serveDist, type Session } from './harness';

export const PLATFORMS: PlatformManifest[] = [
  ['custom', '自定义', '', '#64748b', '?', 'custom', 999],
  ['wechat', '微信', 'https://web.wechat.com/', '#07C160', 'WC', 'mainland', 1],
  ['qq', 'QQ', 'https://im.qq.com/', '#12B7F5', 'Q', 'mainland', 2],
  ['douyin', '抖音', 'https://www.douyin.com/', '#000000', 'DY', 'mainland', 3],
  ['tieba', '百度贴吧', 'https://tieba.baidu.com/', '#4E6EF2', 'TB', 'mainland', 8],
  ['jike', '即刻', 'https://web.okjike.com/', '#FF7426', 'JK', 'mainland', 13],
  ['whatsapp', 'WhatsApp 基础版', 'https://web.whatsapp.com/', '#25D366', 'W', 'overseas', 1],
  ['whatsapp_crm', 'WhatsApp CRM 版', 'https://web.whatsapp.com/', '#25D366', 'WC', 'overseas', 3],
  ['telegram', 'Telegram', 'https://web.telegram.org/a/', '#2AABEE', 'TG', 'overseas', 5],
  ['line', 'LINE', 'https://chat.line.biz/', '#06C755', 'L', 'overseas', 6],
  ['discord', 'Discord', 'https://discord.com/app', '#5865F2', 'D', 'overseas', 13],
  ['skype', 'Skype', 'https://web.skype.com/', '#00AFF0', 'SK', 'overseas', 14],
  ['linkedin', 'LinkedIn', 'https://www.linkedin.com/messaging/', '#0A66C2', 'IN', 'overseas', 17],
].map(([id, name, url, color, letter, region, order]) => ({
  id: id as string,
  name: name as string,
  url: url as string,
  color: color as string,
  letter: letter as string,
  region: region as string,
  version: '1.0.0',
  order: order as number,
}));

const ids = ['telegram', 'whatsapp', 'wechat', 'line', 'discord', 'skype', 'linkedin', 'tieba', 'jike', 'douyin'];

export function accounts(n: number): AccountConfig[] {
  return Array.from({ length: n }, (_, i) => ({
    id: `acc-${i}`,
    name: i === 0 ? 'TG-001' : `店铺${i}`,
    url: PLATFORMS.find((p) => p.id === ids[i % ids.length])?.url ?? 'https://example.com/',
    platform: ids[i % ids.length] ?? 'custom',
    proxy: i % 3 === 0 ? { enabled: true, serverType: 'socks5', host: '127.0.0.1', port: 1080, username: null, password: null } : null,
    userAgent: null,
    username: null,
    nickname: i === 1 ? 'Alice Chen' : null,
  }));
}

export function signedIn(list: AccountConfig[]) {
  return {
    check_auth: { value: true },
    list_accounts: { value: list },
    get_translation_settings: { value: { enabled: true, sourceLang: 'auto', targetLang: 'zh-CN' } },
    sync_account_profiles: () => list,
    list_platforms: { value: PLATFORMS },
    check_for_update: { value: { available: false, currentVersion: '0.1.0' } },
    select_account: { value: null },
    set_drawer_open: { value: null },
    check_proxy_connectivity: { value: { success: true, ip: '203.0.113.7', latencyMs: 182, error: null } },
    resolve_default_proxy_for_new_account: { value: null },
  };
}

/** The served bundle, the browser and one page for a whole test file: opened before its tests, closed after. */
export function pageForFile(): { readonly session: Session; readonly url: string } {
  let browser: Browser | undefined;
  let server: Awaited<ReturnType<typeof serveDist>> | undefined;
  let session: Session | undefined;
  beforeAll(async () => {
    server = await serveDist();
    browser = await launch();
    session = await newSession(browser, server.url);
  });
  afterAll(async () => {
    await session?.close();
    await browser?.close();
    await server?.close();
  });
  return {
    get session() {
      if (!session) throw new Error('the page opens before the first test');
      return session;
    },
    get url() {
      if (!server) throw new Error('the bundle is served before the first test');
      return server.url;
    },
  };
}
