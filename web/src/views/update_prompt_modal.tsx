import { promptVersion, updaterStore, useUpdater } from '../stores/updater_store';
import { UPDATE_TEXTS as T } from '../texts/settings_texts';
import { CloseIcon, DownloadIcon } from './icons';

export function UpdatePromptModal() {
  const info = useUpdater((s) => s.info);
  const installing = useUpdater((s) => s.installing);
  const dismissed = useUpdater((s) => s.dismissedVersion);
  const version = promptVersion(info, dismissed);
  if (!info || version === null) return null;
  const u = updaterStore.getState;
  return (
    <div className="fixed inset-0 z-[70] flex items-center justify-center bg-black/60" data-testid="update-prompt">
      <div className="dialog-card w-[440px] overflow-hidden">
        <div className="flex items-center justify-between border-b border-shell-600 px-5 py-4">
          <div className="flex items-center gap-2">
            <span className="flex h-6 w-6 items-center justify-center rounded-full bg-brand-600 text-white">
              <DownloadIcon size={13} />
            </span>
            <span className="text-sm font-semibold text-slate-100">{T.title}</span>
          </div>
          <button type="button" aria-label="close" onClick={() => u().dismiss(version)} className="text-slate-500 hover:text-slate-200">
            <CloseIcon size={16} />
          </button>
        </div>
        <div className="flex flex-col gap-3 p-5 text-xs">
          <div className="flex gap-3">
            <span className="text-slate-400">{T.current}</span>
            <span className="font-mono text-slate-200">v{info.currentVersion}</span>
          </div>
          <div className="flex gap-3">
            <span className="text-slate-400">{T.latest}</span>
            <span className="font-mono text-brand-400">v{version}</span>
          </div>
          {info.pubDate ? (
            <div className="flex gap-3">
              <span className="text-slate-400">{T.pubDate}</span>
              <span className="text-slate-300">{info.pubDate}</span>
            </div>
          ) : null}
          {info.releaseNotes ? (
            <div className="mt-3 rounded-lg border border-shell-600 bg-shell-900/50 px-3 py-2.5">
              <div className="text-[10px] tracking-wide text-slate-500">{T.notes}</div>
              <div className="max-h-40 overflow-y-auto text-xs leading-relaxed whitespace-pre-wrap text-slate-300">
                {info.releaseNotes}
              </div>
            </div>
          ) : null}
          <div className="text-[10px] text-slate-500">{T.warning}</div>
        </div>
        <div className="flex justify-end gap-2 border-t border-shell-600 px-5 py-4">
          <button
            type="button"
            disabled={installing}
            onClick={() => u().dismiss(version)}
            className="rounded-lg px-4 py-2 text-xs text-slate-400 disabled:opacity-50"
          >
            {T.later}
          </button>
          <button
            type="button"
            disabled={installing}
            onClick={() => void u().installUpdate()}
            className="flex items-center gap-1.5 rounded-lg bg-brand-600 px-4 py-2 text-xs font-medium text-white disabled:opacity-60"
          >
            {installing ? <span className="spinner" /> : <DownloadIcon size={13} />}
            {installing ? T.installing : T.updateNow}
          </button>
        </div>
      </div>
    </div>
  );
}
