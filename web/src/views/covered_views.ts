import { useEffect, useSyncExternalStore } from 'react';
import { setOverlayOpen } from '../bridge/invoke';
import { appStore, type AppState } from '../stores/app_store';
import { promptVersion, updaterStore } from '../stores/updater_store';

// The native session view lies over the main area. Whatever this page draws there (menus, dialogs, the sign-in
// screen) is visible only while the view is hidden, so one flag tells the shell when to hide it.

let menuOpen = false;
const listeners = new Set<() => void>();

export function setMenuOpen(open: boolean): void {
  if (menuOpen === open) return;
  menuOpen = open;
  for (const l of listeners) l();
}

function subscribeMenu(l: () => void) {
  listeners.add(l);
  return () => listeners.delete(l);
}

function selectedShown(s: AppState): boolean {
  return s.authed && !s.authChecking && s.activeId !== null && s.accounts.some((a) => a.id === s.activeId);
}

export interface Covered {
  /** Something of the page lies over the main area, or no account is shown: the view must be hidden. */
  covered: boolean;
  /** A session view is visible over the main area. */
  sessionShown: boolean;
}

export function coveredNow(): Covered {
  const s = appStore.getState();
  const u = updaterStore.getState();
  const dialog = s.modalOpen || s.settingsOpen || promptVersion(u.info, u.dismissedVersion) !== null;
  const shown = selectedShown(s);
  // Until an account is selected again after a sign-out, nobody's chats may show.
  const covered = !shown || dialog || menuOpen;
  return { covered, sessionShown: !covered };
}

function subscribeAll(l: () => void) {
  const a = appStore.subscribe(l);
  const b = updaterStore.subscribe(l);
  const c = subscribeMenu(l);
  return () => {
    a();
    b();
    c();
  };
}

function snapshotKey(): string {
  const c = coveredNow();
  return `${c.covered ? 1 : 0}${c.sessionShown ? 1 : 0}`;
}

export function useCovered(): Covered {
  const key = useSyncExternalStore(subscribeAll, snapshotKey);
  return { covered: key[0] === '1', sessionShown: key[1] === '1' };
}

/** Mounted once by the root view: reports every change of the flag to the shell. */
export function useCoveredViewSync(): void {
  const { covered } = useCovered();
  useEffect(() => {
    setOverlayOpen(covered);
  }, [covered]);
}
