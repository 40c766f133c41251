import { useEffect, useRef, useState } from 'react';
import { appStore, useApp } from '../stores/app_store';
import { accountDisplayName, urlHost } from '../stores/platforms';
import { LANGUAGE_OPTIONS, TARGET_LANGUAGE_OPTIONS } from '../texts/app_texts';
import { LAYOUT_TEXTS as T } from '../texts/layout_texts';
import { useFittingSteps } from './fitting_steps';
import { ArrowRightIcon, BrushIcon, GlobeIcon, PencilIcon, ReloadIcon, ShieldIcon } from './icons';
import { ToggleSwitch } from './toggle_switch';

// The bar's fixed items need more than a 720-px window leaves, so a narrow bar saves space in this
// order, one step at a time until everything fits: first the free space between the groups, then the
// name block down to 144 px; then (1) the translation pill's text, keeping its dot and tooltip;
// (2) the switch's label, which its tooltip repeats; (3) the edit button's text, keeping its pencil;
// (4) the proxy pill's address, keeping its status; (5) 8 px between items instead of 12; (6) the
// name block down to 80 px, which still shows the name's first characters with an ellipsis;
// (7) the language selects down to 88 px. Every button stays whole and inside the bar.
export const TOP_BAR_STEPS = 7;
const STEP = { statusText: 1, toggleLabel: 2, editText: 3, proxyAddress: 4, tightGaps: 5, nameFloor: 6, narrowSelects: 7 };

export function TopBar() {
  const account = useApp((s) => s.accounts.find((a) => a.id === s.activeId) ?? null);
  const activeId = useApp((s) => s.activeId);
  const trans = useApp((s) => s.trans);
  const proxyStatus = useApp((s) => s.proxyStatus);
  const [checking, setChecking] = useState(false);
  const store = appStore.getState;
  const bar = useRef<HTMLElement>(null);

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

  const address = proxy ? `${String(proxy.serverType).toUpperCase()} ${proxy.host}:${proxy.port}` : '';
  const statusText = status
    ? checking
      ? T.proxyChecking
      : status.success
        ? T.proxyLatency(status.latencyMs)
        : T.proxyFailed
    : '';
  const name = account ? accountDisplayName(account) : '';
  const host = account ? urlHost(account.url) : '';
  const { steps, width: fitWidth } = useFittingSteps(
    bar,
    TOP_BAR_STEPS,
    JSON.stringify([name, host, address, statusText, trans.enabled, trans.sourceLang, trans.targetLang]),
  );
  const from = (step: number) => steps >= step;
  const selectClass = `lang-select shrink-0 ${from(STEP.narrowSelects) ? 'max-w-[88px]' : ''}`;

  return (
    <header
      ref={bar}
      className={`flex h-11 shrink-0 items-center overflow-hidden border-b border-shell-600 bg-shell-800 px-3 ${from(STEP.tightGaps) ? 'gap-2' : 'gap-3'}`}
      data-testid="topbar"
      data-fit-steps={steps}
      data-fit-width={fitWidth}
    >
      <div
        className={`flex w-52 shrink items-center gap-2 ${from(STEP.nameFloor) ? 'min-w-20' : 'min-w-36'}`}
        data-testid="name-block"
      >
        <GlobeIcon size={16} className="shrink-0 text-slate-400" />
        {account ? (
          <div className="min-w-0 leading-tight">
            <div className="truncate text-xs font-semibold text-slate-100" data-testid="active-name">
              {name}
            </div>
            <div className="truncate text-[10px] text-slate-500">{host}</div>
          </div>
        ) : (
          <span className="truncate text-xs text-slate-500">{T.noAccount}</span>
        )}
      </div>
      {account && (
        <button
          type="button"
          title={T.editTooltip}
          onClick={() => store().openEditModal(account)}
          className="flex shrink-0 items-center gap-1 rounded-md bg-shell-700 px-2 py-1 text-[11px] text-slate-200 hover:bg-shell-600"
          data-testid="edit-button"
        >
          <PencilIcon size={12} />
          {!from(STEP.editText) && <span className="whitespace-nowrap">{T.editButton}</span>}
        </button>
      )}
      <div className="h-5 w-px shrink-0 bg-shell-600" />
      <div className="flex shrink-0 items-center gap-2">
        <ToggleSwitch value={trans.enabled} onChange={(enabled) => void store().saveTranslation({ enabled })} />
        {!from(STEP.toggleLabel) && (
          <span className="text-xs whitespace-nowrap text-slate-300">{T.translationLabel}</span>
        )}
        <select
          className={selectClass}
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
        <ArrowRightIcon size={14} className="shrink-0 text-slate-500" />
        <select
          className={selectClass}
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
      <div
        className="ml-auto flex shrink-0 items-center gap-1.5 rounded-full bg-shell-700 px-2.5 py-1 text-[10px] text-slate-400"
        title={trans.enabled ? T.translationOnTooltip : T.translationOffTooltip}
        data-testid="translation-pill"
      >
        <span className={`h-2 w-2 shrink-0 rounded-full ${trans.enabled ? 'bg-brand-400' : 'bg-amber-400'}`} />
        {!from(STEP.statusText) && (
          <span className="whitespace-nowrap">{trans.enabled ? T.translationOn : T.translationOff}</span>
        )}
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
          <ShieldIcon size={12} className="shrink-0 text-brand-400" />
          {/* A very long host name ends in an ellipsis rather than pushing the labels out. */}
          {!from(STEP.proxyAddress) && <span className="max-w-60 truncate">{address}</span>}
          {status && (
            <span
              className={`whitespace-nowrap ${status.success ? 'text-brand-400' : 'text-red-400'}`}
              data-testid="proxy-status"
            >
              {statusText}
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
