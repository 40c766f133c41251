import { useEffect, useState } from 'react';
import { appStore, useApp } from '../stores/app_store';
import { accountDisplayName, urlHost } from '../stores/platforms';
import { LANGUAGE_OPTIONS, TARGET_LANGUAGE_OPTIONS } from '../texts/app_texts';
import { LAYOUT_TEXTS as T } from '../texts/layout_texts';
import { ArrowRightIcon, BrushIcon, GlobeIcon, PencilIcon, ReloadIcon, ShieldIcon } from './icons';
import { ToggleSwitch } from './toggle_switch';

export function TopBar() {
  const account = useApp((s) => s.accounts.find((a) => a.id === s.activeId) ?? null);
  const activeId = useApp((s) => s.activeId);
  const trans = useApp((s) => s.trans);
  const proxyStatus = useApp((s) => s.proxyStatus);
  const [checking, setChecking] = useState(false);
  const store = appStore.getState;

  // Checks only when the selected account changes; an edit of its proxy waits for a click on the pill.
  useEffect(() => {
    if (activeId === null) return;
    const selected = appStore.getState().accounts.find((a) => a.id === activeId);
    if (!selected?.proxy?.enabled) return;
    setChecking(true);
    void appStore
      .getState()
      .checkProxy(selected.proxy, selected.id)
      .finally(() => setChecking(false));
  }, [activeId]);

  const proxy = account?.proxy?.enabled ? account.proxy : null;
  const status = account ? proxyStatus[account.id] : undefined;

  const recheck = () => {
    if (!account || !proxy) return;
    setChecking(true);
    void store()
      .checkProxy(proxy, account.id)
      .finally(() => setChecking(false));
  };

  return (
    <header
      className="flex h-11 shrink-0 items-center gap-3 border-b border-shell-600 bg-shell-800 px-3"
      data-testid="topbar"
    >
      <div className="flex w-52 min-w-0 shrink items-center gap-2">
        <GlobeIcon size={16} className="shrink-0 text-slate-400" />
        {account ? (
          <div className="min-w-0 leading-tight">
            <div className="truncate text-xs font-semibold text-slate-100" data-testid="active-name">
              {accountDisplayName(account)}
            </div>
            <div className="truncate text-[10px] text-slate-500">{urlHost(account.url)}</div>
          </div>
        ) : (
          <span className="text-xs text-slate-500">{T.noAccount}</span>
        )}
      </div>
      {account && (
        <button
          type="button"
          title={T.editTooltip}
          onClick={() => store().openEditModal(account)}
          className="flex shrink-0 items-center gap-1 rounded-md bg-shell-700 px-2 py-1 text-[11px] text-slate-200 hover:bg-shell-600"
        >
          <PencilIcon size={12} />
          {T.editButton}
        </button>
      )}
      <div className="h-5 w-px shrink-0 bg-shell-600" />
      <div className="flex shrink-0 items-center gap-2">
        <ToggleSwitch value={trans.enabled} onChange={(enabled) => void store().saveTranslation({ enabled })} />
        <span className="text-xs text-slate-300">{T.translationLabel}</span>
        <select
          className="lang-select"
          aria-label="sourceLang"
          value={trans.sourceLang}
          onChange={(e) => void store().saveTranslation({ sourceLang: e.target.value })}
        >
          {LANGUAGE_OPTIONS.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
        <ArrowRightIcon size={14} className="text-slate-500" />
        <select
          className="lang-select"
          aria-label="targetLang"
          value={trans.targetLang}
          onChange={(e) => void store().saveTranslation({ targetLang: e.target.value })}
        >
          {TARGET_LANGUAGE_OPTIONS.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      </div>
      <div className="min-w-0 flex-1" />
      <div
        className="flex shrink-0 items-center gap-1.5 rounded-full bg-shell-700 px-2.5 py-1 text-[10px] text-slate-400"
        title={trans.enabled ? T.translationOnTooltip : T.translationOffTooltip}
      >
        <span className={`h-2 w-2 rounded-full ${trans.enabled ? 'bg-brand-400' : 'bg-amber-400'}`} />
        {trans.enabled ? T.translationOn : T.translationOff}
      </div>
      {account && proxy && (
        <button
          type="button"
          title={T.proxyTooltip}
          disabled={checking}
          onClick={recheck}
          data-testid="proxy-pill"
          className="flex shrink-0 items-center gap-1.5 rounded-full bg-shell-700 px-2.5 py-1 text-[10px] text-slate-300 hover:bg-shell-600 disabled:opacity-60"
        >
          <ShieldIcon size={12} className="text-brand-400" />
          <span>{`${String(proxy.serverType).toUpperCase()} ${proxy.host}:${proxy.port}`}</span>
          {status && (
            <span className={status.success ? 'text-brand-400' : 'text-red-400'} data-testid="proxy-status">
              {checking ? T.proxyChecking : status.success ? T.proxyLatency(status.latencyMs) : T.proxyFailed}
            </span>
          )}
        </button>
      )}
      <div className="h-5 w-px shrink-0 bg-shell-600" />
      <BarButton title={T.reloadTooltip} disabled={!account} onClick={() => void store().reloadActive()}>
        <ReloadIcon size={15} />
      </BarButton>
      <BarButton title={T.clearTooltip} disabled={!account} onClick={() => void store().clearActiveCache()}>
        <BrushIcon size={15} />
      </BarButton>
    </header>
  );
}

function BarButton(props: { title: string; disabled: boolean; onClick: () => void; children: React.ReactNode }) {
  return (
    <button
      type="button"
      title={props.title}
      disabled={props.disabled}
      onClick={props.onClick}
      className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-slate-400 hover:bg-shell-600 hover:text-slate-100 disabled:opacity-40 disabled:hover:bg-transparent disabled:hover:text-slate-400"
    >
      {props.children}
    </button>
  );
}
