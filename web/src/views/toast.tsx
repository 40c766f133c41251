import { useApp } from '../stores/app_store';
import { useCovered } from './covered_views';

const STYLE = {
  success: 'border-brand-500/60 text-brand-400',
  error: 'border-red-500/60 text-red-400',
  info: 'border-shell-500 text-slate-300',
} as const;

export function Toast() {
  const toast = useApp((s) => s.toast);
  const { sessionShown } = useCovered();
  if (!toast) return null;
  // While a session view covers the main area, the toast sits on the drawer strip, which the view leaves free.
  const bottom = sessionShown ? 2 : 24;
  return (
    <div
      role="status"
      data-toast={toast.type}
      className={`pointer-events-none fixed left-1/2 z-[60] -translate-x-1/2 rounded-lg border bg-shell-700 px-4 py-2 text-xs whitespace-pre-wrap shadow-lg ${STYLE[toast.type]}`}
      style={{ bottom }}
    >
      {toast.message}
    </div>
  );
}
