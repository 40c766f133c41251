import { LAYOUT_TEXTS as T } from '../texts/layout_texts';

export function ToggleSwitch({ value, onChange }: { value: boolean; onChange: (next: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={value}
      className={`toggle ${value ? 'toggle--on' : 'toggle--off'}`}
      title={value ? T.toggleOnTooltip : T.toggleOffTooltip}
      onClick={() => onChange(!value)}
    >
      <span style={{ transform: `translateX(${value ? 16 : 2}px)` }} />
    </button>
  );
}
