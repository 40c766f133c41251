import { useState } from 'react';
import { cachedPlatform, platformIconId } from '../stores/platforms';

interface Props {
  platformId: string;
  letter?: string;
  color?: string;
  size?: number;
  radius?: number;
}

export function PlatformIcon({ platformId, letter, color, size = 40, radius = 8 }: Props) {
  const icon = platformIconId(platformId);
  const candidates = [`/platforms/${icon}.svg`, `/platforms/${icon}.png`];
  // A change of platform starts again from the first candidate.
  const [state, setState] = useState({ platformId, index: 0 });
  const index = state.platformId === platformId ? state.index : 0;
  const box = { width: size, height: size, borderRadius: radius };
  const src = candidates[index];
  if (src !== undefined) {
    return (
      <div className="flex shrink-0 items-center justify-center overflow-hidden bg-white" style={box} data-icon={src}>
        <img
          key={src}
          src={src}
          alt=""
          draggable={false}
          className="h-full w-full object-contain p-1"
          onError={() => setState({ platformId, index: index + 1 })}
        />
      </div>
    );
  }
  const entry = cachedPlatform(platformId);
  return (
    <div
      className="flex shrink-0 items-center justify-center text-sm font-bold text-white"
      style={{ ...box, background: color ?? entry?.color ?? '#64748b' }}
      data-letter-tile=""
    >
      {letter ?? entry?.letter ?? '?'}
    </div>
  );
}
