import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { appStore, useApp } from '../stores/app_store';
import { accountDisplayName, loadPlatforms } from '../stores/platforms';
import { LAYOUT_TEXTS as T } from '../texts/layout_texts';
import type { AccountConfig } from '../types';
import { AccountAvatar } from './account_avatar';
import { setMenuOpen } from './covered_views';
import { GearIcon, PencilIcon, PlusIcon, TrashIcon } from './icons';

interface Menu {
  account: AccountConfig;
  x: number;
  y: number;
}

/** Keeps room for a 160-pixel box 8 pixels from the right and bottom edges, and 8 from the left and top. */
export function clampMenu(x: number, y: number, width: number, height: number): { x: number; y: number } {
  return { x: Math.max(8, Math.min(x, width - 168)), y: Math.max(8, Math.min(y, height - 168)) };
}

export function AccountSidebar() {
  const accounts = useApp((s) => s.accounts);
  const activeId = useApp((s) => s.activeId);
  const [tooltip, setTooltip] = useState<{ text: string; y: number } | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [, setPlatformsLoaded] = useState(0);
  const menuRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    void loadPlatforms().then(() => {
      if (live) setPlatformsLoaded((n) => n + 1);
    });
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    setMenuOpen(menu !== null);
    if (!menu) return;
    const down = (e: globalThis.MouseEvent) => {
      if (menuRef.current && e.target instanceof Node && menuRef.current.contains(e.target)) return;
      setMenu(null);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setMenu(null);
    };
    window.addEventListener('mousedown', down);
    window.addEventListener('keydown', key);
    return () => {
      window.removeEventListener('mousedown', down);
      window.removeEventListener('keydown', key);
    };
  }, [menu]);

  useEffect(() => () => setMenuOpen(false), []);

  const store = appStore.getState;

  const openMenu = (e: MouseEvent, account: AccountConfig) => {
    e.preventDefault();
    e.stopPropagation();
    setTooltip(null);
    setMenu({ account, ...clampMenu(e.clientX, e.clientY, window.innerWidth, window.innerHeight) });
  };

  const showTooltip = (e: MouseEvent<HTMLElement>, account: AccountConfig) => {
    const r = e.currentTarget.getBoundingClientRect();
    setTooltip({ text: accountDisplayName(account) || T.noNickname, y: r.top + r.height / 2 });
  };

  const choose = (action: () => void) => {
    setMenu(null);
    action();
  };

  // The native question holds the page while it is open: the menu is closed and painted away first.
  const chooseAfterAsking = (question: string, action: () => void) => {
    setMenu(null);
    requestAnimationFrame(() =>
      setTimeout(() => {
        if (window.confirm(question)) action();
      }, 0),
    );
  };

  return (
    <aside
      className="flex h-full w-16 shrink-0 flex-col items-center border-r border-shell-600 bg-shell-800 py-3"
      data-testid="rail"
    >
      <img src="/logo.ico" alt={T.logoAlt} className="mb-3 h-10 w-10 shrink-0 rounded-xl shadow-lg" />
      {/* The list clips what it scrolls: 4 px inside it at the top and the bottom (taken from the 16 and 8 px
          around it) leave room for a selected tile's ring and a grown tile under the pointer. */}
      <div
        className="flex min-h-0 w-full flex-1 flex-col items-center gap-4 overflow-x-hidden overflow-y-auto py-1"
        data-testid="account-list"
      >
        {accounts.map((account) => (
          <div key={account.id} className="group flex h-12 w-12 shrink-0 items-center justify-center">
            <button
              type="button"
              data-account={account.id}
              onClick={() => void store().selectAccount(account.id)}
              onDoubleClick={() => store().openEditModal(account)}
              onContextMenu={(e) => openMenu(e, account)}
              onMouseEnter={(e) => showTooltip(e, account)}
              onMouseLeave={() => setTooltip(null)}
            >
              <AccountAvatar account={account} selected={account.id === activeId} />
            </button>
          </div>
        ))}
      </div>
      <div className="mt-1 flex shrink-0 flex-col items-center gap-2">
        <div className="flex flex-col items-center">
          <button
            type="button"
            title={T.addTooltip}
            onClick={() => store().openAddModal()}
            className="flex h-10 w-10 items-center justify-center rounded-2xl bg-brand-600 text-white transition hover:scale-110 hover:bg-brand-500"
          >
            <PlusIcon size={18} />
          </button>
          <span className="text-[9px] text-brand-400">{T.addCaption}</span>
        </div>
        <div className="flex flex-col items-center">
          <button
            type="button"
            title={T.settingsTooltip}
            onClick={() => store().openSettings()}
            className="flex h-10 w-10 items-center justify-center rounded-2xl text-slate-400 transition hover:scale-110 hover:bg-shell-600 hover:text-slate-100"
          >
            <GearIcon size={18} />
          </button>
          <span className="text-[9px] text-slate-500">{T.settingsCaption}</span>
        </div>
      </div>

      {/* No tooltip while a menu is open: it would lie over the menu's entries. */}
      {tooltip && !menu && (
        <div
          role="tooltip"
          className="pointer-events-none fixed z-30 -translate-y-1/2 rounded-md border border-shell-500 bg-shell-700 px-2.5 py-1.5 text-xs font-medium whitespace-nowrap text-slate-100 shadow-lg"
          style={{ left: 72, top: tooltip.y }}
        >
          {tooltip.text}
        </div>
      )}

      {menu && (
        <div
          ref={menuRef}
          role="menu"
          className="fixed z-40 min-w-[152px] rounded-lg border border-shell-500 bg-shell-700 py-1 shadow-lg"
          style={{ left: menu.x, top: menu.y }}
          onContextMenu={(e) => e.preventDefault()}
        >
          <MenuHeader account={menu.account} />
          <MenuItem onClick={() => choose(() => void store().selectAccount(menu.account.id))}>{T.menuOpen}</MenuItem>
          <MenuItem onClick={() => choose(() => store().openEditModal(menu.account))}>
            <PencilIcon size={12} />
            {T.menuEdit}
          </MenuItem>
          {menu.account.id === activeId && (
            <>
              <MenuItem onClick={() => choose(() => void store().reloadActive())}>{T.menuReload}</MenuItem>
              <MenuItem onClick={() => chooseAfterAsking(T.confirmClearCache, () => void store().clearActiveCache())}>
                {T.menuClearCache}
              </MenuItem>
            </>
          )}
          <div className="my-1 h-px bg-shell-600" />
          <MenuItem
            danger
            onClick={() => {
              const account = menu.account;
              chooseAfterAsking(T.confirmDelete(accountDisplayName(account)), () => void store().deleteAccount(account.id));
            }}
          >
            <TrashIcon size={12} />
            {T.menuDelete}
          </MenuItem>
        </div>
      )}
    </aside>
  );
}

function MenuHeader({ account }: { account: AccountConfig }) {
  return (
    <div className="mb-1 border-b border-shell-600 px-3 pt-1 pb-1.5 text-[10px] text-slate-500">
      {accountDisplayName(account)}
    </div>
  );
}

function MenuItem({ children, onClick, danger }: { children: React.ReactNode; onClick: () => void; danger?: boolean }) {
  return (
    <button
      type="button"
      role="menuitem"
      onClick={onClick}
      className={`flex w-full items-center gap-2 px-3 py-2 text-left text-xs hover:bg-shell-600 ${danger ? 'text-red-300' : 'text-slate-200'}`}
    >
      {children}
    </button>
  );
}
