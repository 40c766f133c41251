import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { invokeCommand } from '../bridge/invoke';
import type { UpdateInfo } from '../types';

export interface UpdaterState {
  info: UpdateInfo | null;
  checking: boolean;
  installing: boolean;
  dismissedVersion: string | null;
  checkForUpdate(): Promise<UpdateInfo | null>;
  installUpdate(): Promise<void>;
  dismiss(version: string): void;
}

export const updaterStore = createStore<UpdaterState>()((set, get) => ({
  info: null,
  checking: false,
  installing: false,
  dismissedVersion: null,

  async checkForUpdate() {
    if (get().checking) return get().info;
    set({ checking: true });
    try {
      const info = await invokeCommand<UpdateInfo>('check_for_update');
      set({ info, checking: false });
      return info;
    } catch {
      set({ checking: false });
      return null;
    }
  },

  async installUpdate() {
    if (get().installing) return;
    set({ installing: true });
    try {
      await invokeCommand('install_update');
      set({ installing: false });
      await invokeCommand('relaunch');
    } catch {
      // Nothing is shown: the buttons return to idle.
      set({ installing: false });
    }
  },

  dismiss(version) {
    set({ dismissedVersion: version });
  },
}));

export function useUpdater<T>(selector: (s: UpdaterState) => T): T {
  return useStore(updaterStore, selector);
}

/** The prompt shows only for an available, named version that was not set aside. */
export function promptVersion(info: UpdateInfo | null, dismissed: string | null): string | null {
  if (!info || !info.available || !info.version || info.version === dismissed) return null;
  return info.version;
}
