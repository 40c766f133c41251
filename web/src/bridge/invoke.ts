// The one module that touches the shell's page interface.

export const IPC_GLOBAL = '__TALV_IPC__';

export type IpcListener = (payload: unknown) => void;

export interface PageIpc {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen?(event: string, handler: IpcListener): unknown;
}

function pageIpc(): PageIpc | undefined {
  return (globalThis as unknown as Record<string, PageIpc | undefined>)[IPC_GLOBAL];
}

export function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const ipc = pageIpc();
  if (!ipc) return Promise.reject('page interface missing');
  return ipc.invoke(name, args) as Promise<T>;
}

/** Turns a rejection into the text shown to the user. */
export function errorText(reason: unknown): string {
  return String(reason);
}

// The shell's covered-view facility: while a menu or dialog of this page lies over the main area, the native
// session view is hidden so the page's drawing is visible. Its failures are dropped like any background call's.
const COVER_FACILITY: string | null = "plugin:window|set_sessions_covered";

export function setOverlayOpen(open: boolean): void {
  if (COVER_FACILITY === null) return;
  invokeCommand(COVER_FACILITY, { covered: open }).catch(() => {});
}
