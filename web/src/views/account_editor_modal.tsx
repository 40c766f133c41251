import { useEffect, useRef, useState } from 'react';
import { invokeCommand } from '../bridge/invoke';
import { appStore, useApp } from '../stores/app_store';
import { cachedPlatform, loadPlatforms, urlHost } from '../stores/platforms';
import { EDITOR_TEXTS as T, REGION_TABS, TELEGRAM_WEB_URL, type Region } from '../texts/editor_texts';
import type { AccountConfig, PlatformManifest, ProbeResult, ProxyConfig } from '../types';
import { CloseIcon, ShieldIcon } from './icons';
import { PlatformIcon } from './platform_icon';

interface ProxyForm {
  enabled: boolean;
  serverType: string;
  host: string;
  port: number;
  username: string;
  password: string;
}

export const DEFAULT_PROXY_FORM: ProxyForm = {
  enabled: false,
  serverType: 'socks5',
  host: '',
  port: 1080,
  username: '',
  password: '',
};

export async function fetchDefaultProxy(region: string): Promise<ProxyConfig | null> {
  try {
    return (await invokeCommand<ProxyConfig | null>('resolve_default_proxy_for_new_account', { platformRegion: region })) ?? null;
  } catch (e) {
    console.error(T.defaultProxyFailed, e);
    return null;
  }
}

export function newAccountId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `id-${Date.now().toString(16)}`;
}

/** The port field's text as a number; anything that is not one becomes 0. */
export function portValue(text: string): number {
  const n = Number(text);
  return text.trim() === '' || Number.isNaN(n) ? 0 : n;
}

export function canSave(username: string, nickname: string, url: string): boolean {
  return (username.trim() !== '' || nickname.trim() !== '') && /^https?:\/\/.+/i.test(url.trim());
}

function formFromDefault(p: ProxyConfig): ProxyForm {
  return {
    enabled: true,
    serverType: p.serverType || 'socks5',
    host: p.host,
    port: p.port,
    username: p.username ?? '',
    password: p.password ?? '',
  };
}

function formFromAccount(p: ProxyConfig | null | undefined): ProxyForm {
  if (!p) return DEFAULT_PROXY_FORM;
  return {
    enabled: p.enabled,
    serverType: p.serverType,
    host: p.host,
    port: p.port,
    username: p.username ?? '',
    password: p.password ?? '',
  };
}

function asRegion(region: string | undefined): Region {
  return region === 'overseas' || region === 'mainland' ? region : 'custom';
}

export function AccountEditorModal() {
  const modalOpen = useApp((s) => s.modalOpen);
  const editing = useApp((s) => s.editingAccount);
  const [platforms, setPlatforms] = useState<PlatformManifest[]>([]);
  const [region, setRegion] = useState<Region>('overseas');
  const [username, setUsername] = useState('');
  const [nickname, setNickname] = useState('');
  const [platform, setPlatform] = useState('telegram');
  const [url, setUrl] = useState(TELEGRAM_WEB_URL);
  const [form, setFormState] = useState<ProxyForm>(DEFAULT_PROXY_FORM);
  const [portText, setPortText] = useState(String(DEFAULT_PROXY_FORM.port));
  const [testing, setTesting] = useState(false);
  const [testResult, setTestResult] = useState<ProbeResult | null>(null);
  const [saving, setSaving] = useState(false);
  const [advanced, setAdvanced] = useState(false);
  // A default-proxy answer fills the form only while nothing newer happened to it.
  const proxySeq = useRef(0);
  const savingNow = useRef(false);

  const setForm = (next: ProxyForm) => {
    setFormState(next);
    setPortText(String(next.port));
  };

  const offerDefaultProxy = () => {
    const seq = ++proxySeq.current;
    void fetchDefaultProxy('overseas').then((p) => {
      if (p && seq === proxySeq.current) setForm(formFromDefault(p));
    });
  };

  const editForm = (next: ProxyForm) => {
    proxySeq.current++;
    setFormState(next);
  };

  useEffect(() => {
    let live = true;
    void loadPlatforms().then((list) => {
      if (live) setPlatforms(list);
    });
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!modalOpen) return;
    proxySeq.current++;
    if (editing) {
      const plat = editing.platform || 'custom';
      setUsername(editing.username ?? '');
      // An account saved with a name only shows that name as its nickname (an empty nickname counts as none).
      setNickname(editing.nickname ? editing.nickname : editing.username ? '' : editing.name);
      setPlatform(plat);
      setUrl(editing.url);
      setForm(formFromAccount(editing.proxy));
      setRegion(asRegion(cachedPlatform(plat)?.region));
      setAdvanced(plat === 'custom');
    } else {
      setUsername('');
      setNickname('');
      setPlatform('telegram');
      setUrl(cachedPlatform('telegram')?.url ?? TELEGRAM_WEB_URL);
      setForm(DEFAULT_PROXY_FORM);
      setRegion('overseas');
      setAdvanced(false);
      offerDefaultProxy();
    }
    setTestResult(null);
    // offerDefaultProxy only touches refs and setters.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [modalOpen, editing]);

  const choose = (entry: PlatformManifest) => {
    setPlatform(entry.id);
    setUrl(entry.url !== '' ? entry.url : url);
    if (username === '' && nickname === '') setUsername(entry.name);
    if (entry.id === 'custom') setAdvanced(true);
    if (!editing) {
      if (entry.region === 'overseas') {
        offerDefaultProxy();
      } else {
        proxySeq.current++;
        setForm(DEFAULT_PROXY_FORM);
      }
    }
  };

  const group = (r: Region) => platforms.filter((p) => p.region === r);

  const pickRegion = (r: Region) => {
    proxySeq.current++;
    setRegion(r);
    // While editing, a tab only switches the grid.
    if (!editing) {
      if (r === 'custom') setAdvanced(true);
      const first = group(r)[0];
      if (first) choose(first);
    }
  };

  const test = async () => {
    if (testing || form.host === '') return;
    setTesting(true);
    setTestResult(null);
    const result = await appStore.getState().checkProxy({ ...form });
    setTestResult(result);
    setTesting(false);
  };

  const valid = canSave(username, nickname, url);

  const save = async () => {
    if (!valid || savingNow.current) return;
    savingNow.current = true;
    setSaving(true);
    const nick = nickname.trim();
    const user = username.trim();
    const record: AccountConfig = {
      id: editing ? editing.id : newAccountId(),
      name: nick !== '' ? nick : user,
      username: user !== '' ? user : null,
      nickname: nick !== '' ? nick : null,
      url: url.trim(),
      platform,
      proxy: form.enabled ? { ...form } : null,
    };
    try {
      await appStore.getState().saveAccount(record);
    } catch {
      // The store has shown the error; the dialog stays open as typed.
    }
    savingNow.current = false;
    setSaving(false);
  };

  if (!modalOpen) return null;
  const close = () => appStore.getState().closeModal();

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4" data-testid="editor">
      <div className="dialog-card flex max-h-[90vh] w-[820px] flex-col overflow-hidden">
        <div className="flex items-start justify-between border-b border-shell-600 px-5 py-4">
          <div>
            <div className="text-sm font-semibold text-slate-100">{editing ? T.titleEdit : T.titleAdd}</div>
            <div className="text-[11px] text-slate-500">{T.subtitle}</div>
          </div>
          <button type="button" aria-label="close" onClick={close} className="text-slate-500 hover:text-slate-200">
            <CloseIcon size={16} />
          </button>
        </div>

        <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto p-5">
          <div className="rounded-xl border border-emerald-500/30 bg-emerald-500/10 px-3 py-2 text-[11px] leading-relaxed text-emerald-200">
            {T.notice}
          </div>

          <div>
            <div className="text-xs font-medium text-slate-200">{T.platformHeading}</div>
            <div className="mt-2 mb-3 flex gap-2">
              {REGION_TABS.map((tab) => (
                <button
                  key={tab.id}
                  type="button"
                  title={tab.hint}
                  data-region={tab.id}
                  onClick={() => pickRegion(tab.id)}
                  className={`rounded-lg px-3 py-1.5 text-xs ${
                    region === tab.id ? 'bg-brand-600 text-white' : 'bg-shell-700 text-slate-300 hover:bg-shell-600'
                  }`}
                >
                  {tab.label}
                </button>
              ))}
            </div>
            <div className="grid grid-cols-3 gap-2" data-testid="platform-grid">
              {group(region).map((entry) => (
                <button
                  key={entry.id}
                  type="button"
                  data-platform={entry.id}
                  onClick={() => choose(entry)}
                  className={`flex items-center gap-2 rounded-xl border p-2 text-left ${
                    entry.id === platform
                      ? 'border-brand-400 bg-brand-500/15 ring-1 ring-brand-400'
                      : 'border-shell-600 bg-shell-900/40 hover:border-slate-500'
                  }`}
                >
                  <PlatformIcon platformId={entry.id} letter={entry.letter} color={entry.color} size={36} radius={8} />
                  <div className="min-w-0">
                    <div className="truncate text-xs text-slate-100">{entry.name}</div>
                    <div className="truncate text-[10px] text-slate-500">
                      {entry.url === '' ? T.noUrl : urlHost(entry.url)}
                    </div>
                  </div>
                </button>
              ))}
            </div>
          </div>

          <div className="grid grid-cols-2 gap-3">
            <label className="flex flex-col gap-1">
              <span className="text-xs font-medium text-slate-200">{T.usernameLabel}</span>
              <input
                className="field"
                placeholder={T.usernamePlaceholder}
                value={username}
                onChange={(e) => setUsername(e.target.value)}
              />
            </label>
            <label className="flex flex-col gap-1">
              <span className="text-xs font-medium text-slate-200">{T.nicknameLabel}</span>
              <input
                className="field"
                placeholder={T.nicknamePlaceholder}
                value={nickname}
                onChange={(e) => setNickname(e.target.value)}
              />
            </label>
          </div>

          <div className="rounded-xl border border-shell-600 bg-shell-900/50 p-3" data-testid="proxy-box">
            <div className="flex items-center justify-between gap-3">
              <div>
                <div className="flex items-center gap-1.5 text-xs font-medium text-slate-100">
                  <ShieldIcon size={14} className="text-brand-400" />
                  {T.proxyHeading}
                </div>
                <div className="text-[11px] text-slate-500">{T.proxyHint}</div>
              </div>
              <button
                type="button"
                onClick={() => editForm({ ...form, enabled: !form.enabled })}
                className={`h-8 shrink-0 rounded-full px-4 text-xs font-medium ${
                  form.enabled ? 'bg-brand-600 text-white' : 'bg-shell-600 text-slate-300 hover:bg-shell-500'
                }`}
              >
                {form.enabled ? T.proxyOn : T.proxyOff}
              </button>
            </div>
            {form.enabled && (
              <div className="mt-3 flex flex-col gap-3">
                <div className="flex gap-2">
                  <select
                    className="lang-select w-28 shrink-0"
                    style={{ height: 36 }}
                    aria-label="serverType"
                    value={form.serverType}
                    onChange={(e) => {
                      const serverType = e.target.value;
                      const port = serverType === 'http' ? 8080 : 1080;
                      editForm({ ...form, serverType, port });
                      setPortText(String(port));
                    }}
                  >
                    <option value="socks5">Socks5</option>
                    <option value="http">HTTP</option>
                  </select>
                  <input
                    className="field min-w-0 flex-1"
                    placeholder={T.hostPlaceholder}
                    value={form.host}
                    onChange={(e) => editForm({ ...form, host: e.target.value })}
                  />
                  <input
                    className="field w-24 shrink-0"
                    type="number"
                    placeholder={T.portPlaceholder}
                    value={portText}
                    onChange={(e) => {
                      setPortText(e.target.value);
                      editForm({ ...form, port: portValue(e.target.value) });
                    }}
                  />
                </div>
                <div className="flex gap-2">
                  <input
                    className="field min-w-0 flex-1"
                    placeholder={T.proxyUserPlaceholder}
                    value={form.username}
                    onChange={(e) => editForm({ ...form, username: e.target.value })}
                  />
                  <input
                    className="field min-w-0 flex-1"
                    type="password"
                    placeholder={T.proxyPasswordPlaceholder}
                    value={form.password}
                    onChange={(e) => editForm({ ...form, password: e.target.value })}
                  />
                </div>
                <div className="flex items-center gap-3">
                  <button
                    type="button"
                    disabled={testing || form.host === ''}
                    onClick={() => void test()}
                    className="shrink-0 whitespace-nowrap rounded-lg bg-brand-600 px-3 py-1.5 text-xs font-medium text-white disabled:opacity-50"
                  >
                    {testing ? T.testing : T.test}
                  </button>
                  {testResult && (
                    <span
                      data-testid="proxy-test-result"
                      className={`min-w-0 flex-1 text-[11px] [overflow-wrap:anywhere] ${testResult.success ? 'text-brand-400' : 'text-red-400'}`}
                    >
                      {testResult.success
                        ? T.testOk(testResult.ip ?? '', testResult.latencyMs)
                        : T.testFailed(testResult.error || T.testFailedDefault)}
                    </span>
                  )}
                </div>
              </div>
            )}
          </div>

          <div>
            <button
              type="button"
              onClick={() => setAdvanced(!advanced)}
              className="text-[11px] text-slate-500 hover:text-slate-300"
            >
              {advanced ? T.advancedHide : T.advancedShow}
            </button>
            {advanced && (
              <label className="mt-2 flex flex-col gap-1">
                <span className="text-xs text-slate-400">{T.urlLabel}</span>
                <input
                  className="field"
                  placeholder={T.urlPlaceholder}
                  value={url}
                  onChange={(e) => setUrl(e.target.value)}
                />
              </label>
            )}
          </div>
        </div>

        <div className="flex justify-end gap-2 border-t border-shell-600 px-5 py-4">
          <button type="button" onClick={close} className="rounded-lg px-4 py-2 text-xs text-slate-400 hover:bg-shell-700">
            {T.cancel}
          </button>
          <button
            type="button"
            disabled={!valid || saving}
            onClick={() => void save()}
            className="rounded-lg bg-brand-600 px-4 py-2 text-xs font-medium text-white hover:bg-brand-500 disabled:cursor-not-allowed disabled:opacity-50"
          >
            {saving ? T.saving : editing ? T.saveEdit : T.saveAdd}
          </button>
        </div>
      </div>
    </div>
  );
}
