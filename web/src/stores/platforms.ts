import { invokeCommand } from '../bridge/invoke';
import { APP_TEXTS } from '../texts/app_texts';
import type { AccountConfig, PlatformManifest } from '../types';

let platformCache: PlatformManifest[] | null = null;

export async function loadPlatforms(): Promise<PlatformManifest[]> {
  if (platformCache !== null) return platformCache;
  try {
    const list = await invokeCommand<PlatformManifest[]>('list_platforms');
    platformCache = Array.isArray(list) ? list : [];
    return platformCache;
  } catch (e) {
    console.error(APP_TEXTS.loadPlatformsFailed, e);
    return [];
  }
}

export function cachedPlatform(platformId: string): PlatformManifest | undefined {
  return platformCache?.find((p) => p.id === platformId);
}

export function platformIconId(platformId: string): string {
  if (platformId.startsWith('whatsapp')) return 'whatsapp';
  return platformId === '' ? 'custom' : platformId;
}

const PLATFORM_WORDS = ['telegram', 'whatsapp', '微信', '微博', 'weibo', 'wechat'];
const AUTO_LABEL_PARTS = ['socks', 'http', '代理'];

export function accountDisplayName(account: AccountConfig): string {
  const nickname = (account.nickname ?? '').trim();
  if (nickname !== '') return nickname;
  const username = (account.username ?? '').trim();
  if (username !== '' && !PLATFORM_WORDS.includes(username.toLowerCase())) return username;
  const name = (account.name ?? '').trim();
  const lower = name.toLowerCase();
  if (AUTO_LABEL_PARTS.some((p) => lower.includes(p)) || lower.startsWith('tg-') || lower.startsWith('wa-')) {
    return APP_TEXTS.nicknamePending;
  }
  return name;
}

/** The host name of an address, or the text itself when it does not parse. */
export function urlHost(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return url;
  }
}
