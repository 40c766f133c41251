import { useLayoutEffect, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';

/**
 * How many of a row's space-saving steps it takes: the fewest with which the row's content fits its
 * width, up to `max`. Measured again whenever the row's width or `content` changes, before the browser
 * paints, so the row never shows itself overflowing. Without layout (jsdom) nothing overflows: 0.
 * `width` is the row's width that `steps` was found for.
 */
export function useFittingSteps(
  ref: RefObject<HTMLElement | null>,
  max: number,
  content: string,
): { steps: number; width: number } {
  const [width, setWidth] = useState(0);
  const [fit, setFit] = useState({ key: '', steps: 0 });
  const key = `${width}|${content}`;
  // A new width or content starts from no steps: a wider row may need fewer than before.
  const steps = fit.key === key ? fit.steps : 0;

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    // Synchronously, so the new width's steps are in place before the resized row is painted.
    const observer = new ResizeObserver(() => flushSync(() => setWidth(el.clientWidth)));
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (el.scrollWidth > el.clientWidth && steps < max) setFit({ key, steps: steps + 1 });
    else if (fit.key !== key) setFit({ key, steps });
  });

  return { steps, width };
}
