import type { AccountConfig } from '../types';
import { PlatformIcon } from './platform_icon';

export function AccountAvatar({ account, selected }: { account: AccountConfig; selected: boolean }) {
  const proxyOn = account.proxy?.enabled === true;
  return (
    <div
      className={`relative h-10 w-10 transition-transform duration-150 ease-out ${selected ? 'scale-110' : 'group-hover:scale-125'}`}
      data-selected={selected ? '' : undefined}
    >
      <div
        className={`h-full w-full overflow-hidden bg-white transition-all duration-150 ${
          selected
            ? 'rounded-xl shadow-lg ring-2 ring-brand-400 ring-offset-2 ring-offset-shell-800'
            : 'rounded-2xl opacity-90 group-hover:opacity-100 group-hover:shadow-lg'
        }`}
      >
        <PlatformIcon platformId={account.platform} size={40} radius={selected ? 12 : 16} />
      </div>
      <span
        className={`pointer-events-none absolute box-border h-2.5 w-2.5 rounded-full border-2 border-shell-800 ${proxyOn ? 'bg-brand-400' : 'bg-slate-500'}`}
        style={{ right: -2, bottom: -2 }}
        data-proxy-dot={proxyOn ? 'on' : 'off'}
      />
    </div>
  );
}
