import type { PageIpc } from './invoke';

// A scripted stand-in for the shell's page interface: answers by command name, records every call.

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

export interface FakeBridge {
  ipc: PageIpc;
  calls: Call[];
  on(name: string, handler: Handler | { value: unknown } | { error: string }): void;
  names(): string[];
  callsOf(name: string): Call[];
}

/** A rejection with the plain error text, as the shell gives it. */
export class BridgeError {
  constructor(readonly text: string) {}
}

export function fail(text: string): never {
  throw new BridgeError(text);
}

export function later<T>(ms: number, value: T | (() => T)): Promise<T> {
  return new Promise((resolve, reject) =>
    setTimeout(() => {
      try {
        resolve(typeof value === 'function' ? (value as () => T)() : value);
      } catch (e) {
        reject(e instanceof BridgeError ? e.text : e);
      }
    }, ms),
  );
}

export function createFakeBridge(initial: Record<string, Handler | { value: unknown } | { error: string }> = {}): FakeBridge {
  const handlers = new Map<string, Handler>();
  const calls: Call[] = [];
  const on: FakeBridge['on'] = (name, handler) => {
    if (typeof handler === 'function') handlers.set(name, handler);
    else if ('error' in handler) handlers.set(name, () => fail(handler.error));
    else handlers.set(name, () => handler.value);
  };
  for (const [name, h] of Object.entries(initial)) on(name, h);
  const ipc: PageIpc = {
    invoke(name, args) {
      calls.push({ name, args });
      const handler = handlers.get(name);
      if (!handler) return Promise.reject(`Command ${name} not allowed by ACL`);
      try {
        return Promise.resolve(handler(args)).catch((e: unknown) => Promise.reject(e instanceof BridgeError ? e.text : e));
      } catch (e) {
        return Promise.reject(e instanceof BridgeError ? e.text : e);
      }
    },
    listen() {
      return () => {};
    },
  };
  return {
    ipc,
    calls,
    on,
    // Only commands of the table; the shell's own facilities ("plugin:…") are not counted.
    names: () => calls.filter((c) => !c.name.startsWith('plugin:')).map((c) => c.name),
    callsOf: (name) => calls.filter((c) => c.name === name),
  };
}
