export type ServerType = 'socks5' | 'http';

export interface ProxyConfig {
  enabled: boolean;
  serverType: ServerType | string;
  host: string;
  port: number;
  username?: string | null;
  password?: string | null;
}

export interface AccountConfig {
  id: string;
  name: string;
  url: string;
  platform: string;
  proxy?: ProxyConfig | null;
  userAgent?: string | null;
  username?: string | null;
  nickname?: string | null;
}

export interface TranslationSettings {
  enabled: boolean;
  sourceLang: string;
  targetLang: string;
}

export interface PlatformManifest {
  id: string;
  name: string;
  url: string;
  color: string;
  letter: string;
  region: string;
  version: string;
  order: number;
}

export interface ProbeResult {
  success: boolean;
  ip?: string | null;
  latencyMs?: number | null;
  error?: string | null;
}

export interface UpdateInfo {
  available: boolean;
  version?: string | null;
  currentVersion: string;
  releaseNotes?: string | null;
  pubDate?: string | null;
}

export type ToastType = 'success' | 'error' | 'info';

export interface Toast {
  type: ToastType;
  message: string;
}
