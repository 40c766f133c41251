import type { CSSProperties } from 'react';
import { useApp } from '../stores/app_store';
import { useCovered } from './covered_views';

const STYLE = {
  success: 'border-brand-500/60 text-brand-400',
  error: 'border-red-500/60 text-red-400',
  info: 'border-shell-500 text-slate-300',
} as const;

// The drawer's strip, which a session view never covers: closed and open heights, border included.
const STRIP_CLOSED = 38;
const STRIP_OPEN = 220;
// In that strip: 2 px free above and below, a 1-px border and 2 px of inner space on each side.
const STRIP_MARGIN = 2;
const COMPACT_LINE = 14;
const COMPACT_PAD = 2;

export function Toast() {
  const toast = useApp((s) => s.toast);
  const drawerOpen = useApp((s) => s.drawerOpen);
  const { sessionShown } = useCovered();
  if (!toast) return null;
  let box: CSSProperties = { bottom: 24 };
  let text: CSSProperties | undefined;
  if (sessionShown) {
    // While a session view covers the main area the toast stays inside the drawer's strip: tighter
    // lines, and as many of them as the strip holds (two while the drawer is closed).
    const height = (drawerOpen ? STRIP_OPEN : STRIP_CLOSED) - 2 * STRIP_MARGIN;
    const lines = Math.floor((height - 2 - 2 * COMPACT_PAD) / COMPACT_LINE);
    box = { bottom: STRIP_MARGIN, minHeight: STRIP_CLOSED - 2 * STRIP_MARGIN, maxHeight: height, paddingTop: COMPACT_PAD, paddingBottom: COMPACT_PAD };
    text = { display: '-webkit-box', WebkitBoxOrient: 'vertical', WebkitLineClamp: lines, overflow: 'hidden', lineHeight: `${COMPACT_LINE}px` };
  }
  return (
    <div
      role="status"
      data-toast={toast.type}
      // Centred by its two edges rather than by a half-width shift, which would wrap it at half the window.
      className={`pointer-events-none fixed inset-x-0 z-[60] mx-auto flex w-fit max-w-[calc(100vw-32px)] items-center rounded-lg border bg-shell-700 px-4 py-2 text-xs shadow-lg ${STYLE[toast.type]}`}
      style={box}
    >
      <span className="whitespace-pre-wrap" style={text}>
        {toast.message}
      </span>
    </div>
  );
}
