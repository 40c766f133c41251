import { mkdirSync, readFileSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { createFakeBridge, type FakeBridge, type Handler } from '../src/bridge/fake_bridge';
import { IPC_GLOBAL } from '../src/bridge/invoke';

const dist = join(import.meta.dirname, '..', 'dist');
export const shotsDir = join(import.meta.dirname, '..', '..', 'test-output', 'web');

const TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/vnd.microsoft.icon',
};

/** Serves the built UI on loopback the way the shell does: unknown paths give the page document. */
export async function serveDist(): Promise<{ url: string; close(): Promise<void> }> {
  const server: Server = createServer((req, res) => {
    let path = decodeURIComponent((req.url ?? '/').split('?')[0] ?? '/');
    if (path === '/' || path === '') path = '/index.html';
    let file = normalize(join(dist, path));
    if (!file.startsWith(dist) || !statSync(file, { throwIfNoEntry: false })?.isFile()) file = join(dist, 'index.html');
    res.setHeader('Content-Type', TYPES[extname(file)] ?? 'application/octet-stream');
    res.end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

export async function launch(): Promise<Browser> {
  mkdirSync(shotsDir, { recursive: true });
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

type Handlers = Record<string, Handler | { value: unknown } | { error: string }>;

/**
 * One page for a whole test file: each `open` gives it a new fake bridge and loads the UI again,
 * which starts every store afresh as a real page load does.
 */
export interface Session {
  page: Page;
  open(handlers: Handlers, size?: { width: number; height: number }): Promise<{ page: Page; fake: FakeBridge }>;
  close(): Promise<void>;
}

export async function newSession(browser: Browser, baseUrl: string): Promise<Session> {
  const context = await browser.newContext({ viewport: { width: 1024, height: 720 }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  let fake = createFakeBridge({});
  await page.exposeFunction('__talvFakeInvoke', async (name: string, args: Record<string, unknown>) => {
    try {
      return { ok: true, value: (await fake.ipc.invoke(name, args)) ?? null };
    } catch (e) {
      return { ok: false, error: String(e) };
    }
  });
  await page.addInitScript((global: string) => {
    type Answer = { ok: boolean; value?: unknown; error?: string };
    const w = window as unknown as Record<string, unknown>;
    const call = w.__talvFakeInvoke as (n: string, a: unknown) => Promise<Answer>;
    w[global] = {
      invoke: (name: string, args: unknown) =>
        call(name, args).then((r) => (r.ok ? r.value : Promise.reject(r.error))),
      listen: () => Promise.resolve(() => {}),
    };
  }, IPC_GLOBAL);
  page.on('dialog', (d) => void d.dismiss());
  return {
    page,
    async open(handlers, size = { width: 1024, height: 720 }) {
      fake = createFakeBridge(handlers);
      await page.setViewportSize(size);
      await page.goto(baseUrl);
      return { page, fake };
    },
    close: () => context.close(),
  };
}

/** Saves a picture of the page for people to look at; it checks nothing. */
export async function saveForReview(page: Page, name: string): Promise<void> {
  await page.screenshot({ path: join(shotsDir, `${name}.png`) });
}

/** Waits until every picture of the page has loaded or failed, so screenshots show the icons. */
export function imagesLoaded(page: Page) {
  return page.waitForFunction(() => Array.from(document.images).every((i) => i.complete));
}

export interface Picture {
  width: number;
  height: number;
  /** RGBA, row by row. */
  data: number[];
}

/** The page's pixels in a rectangle as the screen shows them, decoded by the browser itself. */
export async function picture(page: Page, clip: { x: number; y: number; width: number; height: number }): Promise<Picture> {
  const png = (await page.screenshot({ clip })).toString('base64');
  return page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d') as OffscreenCanvasRenderingContext2D;
    ctx.drawImage(bitmap, 0, 0);
    const { data } = ctx.getImageData(0, 0, bitmap.width, bitmap.height);
    return { width: bitmap.width, height: bitmap.height, data: Array.from(data) };
  }, png);
}

/** The [r, g, b] of one pixel of a picture. */
export function pixelAt(p: Picture, x: number, y: number): [number, number, number] {
  const i = (y * p.width + x) * 4;
  return [p.data[i] ?? -1, p.data[i + 1] ?? -1, p.data[i + 2] ?? -1];
}
