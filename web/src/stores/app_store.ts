import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { errorText, invokeCommand } from '../bridge/invoke';
import { APP_TEXTS } from '../texts/app_texts';
import type { AccountConfig, ProbeResult, ProxyConfig, Toast, ToastType, TranslationSettings } from '../types';

export const DEFAULT_TRANSLATION: TranslationSettings = { enabled: false, sourceLang: 'auto', targetLang: 'zh-CN' };

const TOAST_MS = 2800;
const SYNC_EVERY_MS = 3000;
const SYNC_AFTER_SELECT_MS = 2500;
// How long a closing drawer keeps its open height for the session view to grow over it when the
// answer is late; the program answers within a fifth of this itself.
export const DRAWER_CLOSE_WAIT_MS = 1500;

export interface AppState {
  accounts: AccountConfig[];
  activeId: string | null;
  modalOpen: boolean;
  editingAccount: AccountConfig | null;
  settingsOpen: boolean;
  drawerOpen: boolean;
  /** Closed, but still standing at its open height until the session view has grown over it. */
  drawerClosing: boolean;
  trans: TranslationSettings;
  proxyStatus: Record<string, ProbeResult>;
  toast: Toast | null;
  authed: boolean;
  authChecking: boolean;
  authEmail: string;

  init(): Promise<void>;
  doLogin(email: string, password: string): Promise<boolean>;
  doRegister(email: string, password: string, code: string): Promise<boolean>;
  doSendCode(email: string, scene: string): Promise<boolean>;
  doResetPassword(email: string, code: string, newPassword: string): Promise<boolean>;
  doChangePassword(code: string, newPassword: string, oldPassword?: string | null): Promise<boolean>;
  doLogout(): Promise<void>;
  showToast(type: ToastType, message: string): void;
  openAddModal(): void;
  openEditModal(account: AccountConfig): void;
  closeModal(): void;
  openSettings(): void;
  closeSettings(): void;
  saveAccount(config: AccountConfig): Promise<void>;
  deleteAccount(id: string): Promise<void>;
  selectAccount(id: string): Promise<void>;
  reloadActive(): Promise<void>;
  clearActiveCache(): Promise<void>;
  checkProxy(proxy: ProxyConfig | null | undefined, accountId?: string): Promise<ProbeResult>;
  toggleDrawer(): Promise<void>;
  saveTranslation(changes: Partial<TranslationSettings>): Promise<void>;
  testTranslate(text: string): Promise<string>;
  sendPhrase(text: string): Promise<void>;
}

/** Resolves once the page has drawn its latest changes: a task queued from an animation frame runs
 * after that frame is drawn. At once where the page draws no frames (tests without rendering). */
function afterNextPaint(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function') return Promise.resolve();
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

// Page-wide state that lives outside the store.
let toastTimer: ReturnType<typeof setTimeout> | null = null;
let syncInterval: ReturnType<typeof setInterval> | null = null;
// Counts the drawer's toggles: only the latest one tells the program and ends a closing.
let drawerToggles = 0;

function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** The service's reply to login/register is JSON text; its `email` names the account when present. */
function replyEmail(reply: unknown, fallback: string): string {
  let value: unknown = reply;
  if (typeof reply === 'string') {
    try {
      value = JSON.parse(reply);
    } catch {
      return fallback;
    }
  }
  if (value && typeof value === 'object') {
    const email = (value as Record<string, unknown>).email;
    if (typeof email === 'string' && email !== '') return email;
  }
  return fallback;
}

export const appStore = createStore<AppState>()((set, get) => {
  const toast = (type: ToastType, message: string) => get().showToast(type, message);

  const signedIn = async (command: string, args: Record<string, unknown>, email: string, okText: string) => {
    try {
      const reply = await invokeCommand(command, args);
      set({ authed: true, authEmail: replyEmail(reply, email) });
      toast('success', okText);
      await get().init();
      return true;
    } catch (e) {
      toast('error', errorText(e));
      return false;
    }
  };

  const plainAction = async (command: string, args: Record<string, unknown>, okText: string) => {
    try {
      await invokeCommand(command, args);
      toast('success', okText);
      return true;
    } catch (e) {
      toast('error', errorText(e));
      return false;
    }
  };

  return {
    accounts: [],
    activeId: null,
    modalOpen: false,
    editingAccount: null,
    settingsOpen: false,
    drawerOpen: false,
    drawerClosing: false,
    trans: DEFAULT_TRANSLATION,
    proxyStatus: {},
    toast: null,
    authed: false,
    authChecking: true,
    authEmail: '',

    async init() {
      set({ authChecking: true });
      let ok = false;
      try {
        ok = (await invokeCommand('check_auth')) === true;
      } catch {
        // An unreachable service or a refused token both mean signed out.
      }
      if (!ok) {
        set({ authed: false, authChecking: false });
        return;
      }
      set({ authed: true });
      try {
        const accounts = await invokeCommand<AccountConfig[]>('list_accounts');
        set({ accounts: Array.isArray(accounts) ? accounts : [] });
      } catch (e) {
        toast('error', APP_TEXTS.loadAccountsFailed + errorText(e));
      }
      try {
        const answer = await invokeCommand<Partial<TranslationSettings>>('get_translation_settings');
        set({ trans: { ...DEFAULT_TRANSLATION, ...answer } });
      } catch {
        // Background call: the defaults stay.
      }
      set({ authChecking: false });
      if (syncInterval === null) {
        void syncProfiles();
        syncInterval = setInterval(() => void syncProfiles(), SYNC_EVERY_MS);
      }
    },

    doLogin: (email, password) => signedIn('login', { email, password }, email, APP_TEXTS.loginOk),
    doRegister: (email, password, code) =>
      signedIn('register', { email, password, code }, email, APP_TEXTS.registerOk),
    doSendCode: (email, scene) => plainAction('send_email_code', { email, scene }, APP_TEXTS.codeSent),
    doResetPassword: (email, code, newPassword) =>
      plainAction('reset_password', { email, code, newPassword }, APP_TEXTS.passwordReset),
    doChangePassword: (code, newPassword, oldPassword) =>
      plainAction(
        'change_password',
        { code, newPassword, oldPassword: oldPassword ? oldPassword : null },
        APP_TEXTS.passwordChanged,
      ),

    async doLogout() {
      try {
        await invokeCommand('logout');
      } catch (e) {
        toast('error', errorText(e));
        return;
      }
      set({ authed: false, authEmail: '', accounts: [], activeId: null });
      toast('info', APP_TEXTS.loggedOut);
    },

    showToast(type, message) {
      set({ toast: { type, message } });
      if (toastTimer !== null) clearTimeout(toastTimer);
      toastTimer = setTimeout(() => {
        toastTimer = null;
        set({ toast: null });
      }, TOAST_MS);
    },

    openAddModal: () => set({ editingAccount: null, modalOpen: true }),
    openEditModal: (account) => set({ editingAccount: account, modalOpen: true }),
    closeModal: () => set({ modalOpen: false, editingAccount: null }),
    openSettings: () => set({ settingsOpen: true }),
    closeSettings: () => set({ settingsOpen: false }),

    async saveAccount(config) {
      let saved: AccountConfig;
      try {
        saved = await invokeCommand<AccountConfig>('save_account', { config });
      } catch (e) {
        toast('error', errorText(e));
        throw e;
      }
      set((s) => {
        const known = s.accounts.some((a) => a.id === saved.id);
        return {
          accounts: known ? s.accounts.map((a) => (a.id === saved.id ? saved : a)) : [...s.accounts, saved],
          modalOpen: false,
          editingAccount: null,
        };
      });
      toast('success', APP_TEXTS.accountSaved(saved.name));
      await get().selectAccount(saved.id);
    },

    async deleteAccount(id) {
      try {
        await invokeCommand('delete_account', { id });
      } catch (e) {
        toast('error', errorText(e));
        return;
      }
      set((s) => ({
        accounts: s.accounts.filter((a) => a.id !== id),
        activeId: s.activeId === id ? null : s.activeId,
      }));
      toast('info', APP_TEXTS.accountDeleted);
    },

    async selectAccount(id) {
      try {
        await invokeCommand('select_account', { id });
      } catch (e) {
        toast('error', APP_TEXTS.openAccountFailed + errorText(e));
        return;
      }
      set({ activeId: id });
      setTimeout(() => void syncProfiles(), SYNC_AFTER_SELECT_MS);
    },

    async reloadActive() {
      const id = get().activeId;
      if (id === null) return;
      try {
        await invokeCommand('reload_account', { id });
        toast('info', APP_TEXTS.reloading);
      } catch (e) {
        toast('error', errorText(e));
      }
    },

    async clearActiveCache() {
      const id = get().activeId;
      if (id === null) return;
      await plainAction('clear_account_cache', { id }, APP_TEXTS.cacheCleared);
    },

    async checkProxy(proxy, accountId) {
      let result: ProbeResult;
      try {
        result = await invokeCommand<ProbeResult>('check_proxy_connectivity', {
          proxy: proxy && proxy.enabled ? proxy : null,
        });
      } catch (e) {
        result = { success: false, error: errorText(e) };
      }
      if (accountId !== undefined) set((s) => ({ proxyStatus: { ...s.proxyStatus, [accountId]: result } }));
      return result;
    },

    async toggleDrawer() {
      const open = !get().drawerOpen;
      const toggle = ++drawerToggles;
      // The session view above the drawer is laid out anew as soon as the command arrives, and the
      // page must never show a gap between the two. Opening draws the open drawer first, then has the
      // view shrink onto it. Closing keeps the drawer's open height, its header already where the
      // closed strip will be, and answers once the view has grown over the rest: only then is the
      // drawer drawn closed. A toggle made in the meantime sends its own state instead.
      set({ drawerOpen: open, drawerClosing: !open });
      await afterNextPaint();
      if (toggle !== drawerToggles) return;
      const command = invokeCommand('set_drawer_open', { open });
      if (!open) {
        await Promise.race([command.catch(() => undefined), delay(DRAWER_CLOSE_WAIT_MS)]);
        if (toggle === drawerToggles) set({ drawerClosing: false });
      }
      try {
        await command;
      } catch (e) {
        toast('error', errorText(e));
      }
    },

    async saveTranslation(changes) {
      const settings = { ...get().trans, ...changes };
      set({ trans: settings });
      await plainAction('set_translation_settings', { settings }, APP_TEXTS.translationSaved);
    },

    async testTranslate(text) {
      let settings = get().trans;
      if (!settings.enabled) {
        settings = { ...settings, enabled: true };
        set({ trans: settings });
        await invokeCommand('set_translation_settings', { settings });
      }
      return invokeCommand<string>('translate_text', {
        text,
        sourceLang: settings.sourceLang,
        targetLang: settings.targetLang,
      });
    },

    async sendPhrase(text) {
      const id = get().activeId;
      if (id === null) {
        toast('error', APP_TEXTS.selectAccountFirst);
        return;
      }
      await plainAction('send_quick_reply', { id, text }, APP_TEXTS.phraseInjected);
    },
  };
});

export async function syncProfiles(): Promise<void> {
  try {
    const accounts = await invokeCommand<AccountConfig[]>('sync_account_profiles');
    if (Array.isArray(accounts)) appStore.setState({ accounts });
  } catch {
    // Background call: the list stays as it is.
  }
}

export function useApp<T>(selector: (s: AppState) => T): T {
  return useStore(appStore, selector);
}
