// Real Chromium (Debian's /usr/bin/chromium) through playwright-core, plus a loopback page server.
import http from 'node:http';
import { chromium } from 'playwright-core';

const ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
  // Nothing a test page does may resolve a public name.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
];

// One browser per test file: launch in before(), close in after().
export function launchChromium() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: ARGS });
}

// Serves pages (path -> html text) on 127.0.0.1 at an ephemeral port; url(path) gives the address.
export async function servePages(pages) {
  const server = http.createServer((req, res) => {
    const body = pages[new URL(req.url, 'http://x').pathname];
    if (body === undefined) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: (path) => `http://127.0.0.1:${port}${path}`,
    close: () => new Promise((resolve) => {
      server.close(resolve);
      // The browser keeps its connections alive; close() would wait for them.
      server.closeAllConnections();
    }),
  };
}

// Page-side fake of the shell's page interface, as an init script. answerSource is the text of a function
// (name, args) => value | Promise; every call is recorded in window.__bridgeCalls.
export function fakeBridgeScript(answerSource = 'function (name, args) { return name === "translate_text" ? Promise.resolve(args.targetLang + ":" + args.text) : Promise.reject("bridge not ready"); }') {
  return `(function () {
    var answer = (${answerSource});
    window.__bridgeCalls = [];
    window.__TALV_IPC__ = { invoke: function (name, args) {
      window.__bridgeCalls.push({ name: name, args: JSON.parse(JSON.stringify(args)) });
      return answer(name, args);
    } };
  })();`;
}

// A new page whose document-creation scripts are initScripts (in order), like a session web view's, loaded
// from url or from html served on loopback. Page errors and console lines are collected on the record.
export async function openPage(browser, { initScripts = [], url, html } = {}) {
  const server = url ? null : await servePages({ '/': html ?? '<!doctype html><html><body></body></html>' });
  const context = await browser.newContext();
  const page = await context.newPage();
  const pageErrors = [];
  const consoleLines = [];
  page.on('pageerror', (err) => pageErrors.push(err));
  page.on('console', (msg) => consoleLines.push({ level: msg.type(), text: msg.text() }));
  for (const source of initScripts) await page.addInitScript(source);
  await page.goto(url ?? server.url('/'));
  return {
    page,
    context,
    pageErrors,
    consoleLines,
    close: async () => {
      await context.close();
      await server?.close();
    },
  };
}
