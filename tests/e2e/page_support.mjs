// Helpers of the page-flow tests: a scripted account service / patch server
// that a real launcher is pointed at, a scripted host for replies the real one
// never gives, the demo server, and a recorder of what the page shows.
import http from 'node:http';
import net from 'node:net';
import { randomBytes } from 'node:crypto';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  DEVSERVER, SOURCE_DIR, launchBrowser, newPage, spawnUntil, killProc, startLauncher,
} from './harness.mjs';

export const NBSP = '\u00a0';

// A fresh folder for one test, removed when the test ends.
export async function tempDir(t, name) {
  const dir = await mkdtemp(path.join(tmpdir(), `vesk-${name}-`));
  t.after(() => rm(dir, { recursive: true, force: true }));
  return dir;
}

// A loopback port that nothing listens on (bound once, then released).
export async function freePort() {
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

async function readBody(req) {
  let body = '';
  for await (const chunk of req) body += chunk;
  return body;
}

/**
 * A scripted HTTP service on 127.0.0.1 (`port`, else a free one). `routes` maps a path to a handler
 * (body text, request) => reply, where a reply is
 *   { status = 200, headers = {}, json } | { status, headers, text } | 'hang'.
 * Unknown paths get 404. `calls` records every request: { path, body }.
 * The account RPC lives at /brevo.v1.AuthService/<Method>.
 */
export async function startService(routes = {}, { port = 0 } = {}) {
  const calls = [];
  const sockets = new Set();
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://service');
    const body = await readBody(req);
    calls.push({ path: url.pathname, body });
    const handler = routes[url.pathname];
    const out = handler ? await handler(body, req) : { status: 404, text: '404 page not found' };
    if (out === 'hang') return; // held open until the service stops
    const headers = { ...(out.headers || {}) };
    let payload = out.text ?? '';
    if (out.json !== undefined) {
      headers['Content-Type'] = 'application/json';
      payload = JSON.stringify(out.json);
    }
    res.writeHead(out.status ?? 200, headers);
    res.end(payload);
  });
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  const addr = `127.0.0.1:${server.address().port}`;
  return {
    addr, calls,
    loginCalls: () => calls.filter((c) => c.path === '/brevo.v1.AuthService/Login').map((c) => JSON.parse(c.body)),
    async stop() {
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}

// Account-service routes: a ping that always answers and a scripted Login.
export function accountRoutes(login) {
  return {
    '/brevo.v1.AuthService/ListWorlds': () => ({ json: { worlds: [] } }),
    '/brevo.v1.AuthService/Login': (body) => login(JSON.parse(body)),
  };
}

// A Login reply of the service that lets the player in.
export const loggedIn = (worlds, account = 'tester') => ({ json: { sessionToken: 'tok-1', account, worlds } });

// A world record as the service sends it: `loads` lists the channels, a
// negative number being a closed channel.
export function worldRec(id, name, loads, isNew = false) {
  return {
    id, name, isNew, region: 1,
    channels: loads.map((l, i) => ({ id: i + 1, open: l >= 0, load: Math.max(l, 0) })),
  };
}

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.json': 'application/json',
  '.txt': 'text/plain; charset=utf-8', '.png': 'image/png', '.jpg': 'image/jpeg',
};

/**
 * A scripted stand-in for the launcher host, for replies the real host never
 * gives (a dropped connection, a reply that is no JSON) and for page files of
 * our own (`files` maps a name to its text, or to null for a 404). `api` maps
 * a route name ('ping', 'progress', ...) to a reply object, or to a function
 * (parsed body) => reply | 'drop' (the connection breaks) | { raw: text },
 * possibly async. Every API
 * request is recorded in `requests` as { name, body, t } (t: arrival, ms).
 */
export async function startScriptedHost({ api = {}, files = {} } = {}) {
  const requests = [];
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://host');
    if (url.pathname.startsWith('/api/')) {
      const name = url.pathname.slice(5);
      const text = await readBody(req);
      const body = text === '' ? undefined : JSON.parse(text);
      requests.push({ name, body, t: Date.now() });
      const h = api[name];
      const out = typeof h === 'function' ? await h(body) : h ?? { ok: true };
      if (out === 'drop') {
        // Cut inside the body: closing before any answer would make the
        // browser resend the request on a fresh connection.
        res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': '100' });
        res.write('{"ok":');
        setTimeout(() => req.socket.destroy(), 20);
        return;
      }
      res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
      res.end(out.raw ?? JSON.stringify(out) + '\n');
      return;
    }
    const name = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
    let content = Object.hasOwn(files, name) ? files[name] : undefined;
    if (content === undefined) content = await readFile(path.join(SOURCE_DIR, 'ui', name)).catch(() => null);
    if (content === null) { res.writeHead(404, { 'Content-Type': 'text/plain' }); res.end('404 page not found'); return; }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(name)] || 'application/octet-stream' });
    res.end(content);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    requests,
    names: () => requests.map((r) => r.name),
    stop: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

/**
 * The page opened on a scripted host whose ping and login succeed (one world,
 * Eldmar, patching on, English); `state` adds to the host state, `api` and
 * `files` override. Both go when the test ends. Resolves to { host, page }.
 */
export async function scriptedPage(t, browser, { state = {}, api = {}, files = {} } = {}) {
  const host = await startScriptedHost({
    files,
    api: {
      state: { lang: 'en', patch: true, login: 'tester', save: true, test_login: '', ...state },
      ping: { ok: true, server: 'game.example:8080' },
      login: { ok: true, account: 'Tester', worlds: [worldRec(1, 'Eldmar', [1, 0])] },
      ...api,
    },
  });
  const page = await openPage(browser, host.url);
  t.after(async () => { await page.context().close(); await host.stop(); });
  return { host, page };
}

// Replies played in order, the last one repeated. An entry may be a record,
// 'drop' (connection closed), or a function awaited for the reply.
export function sequence(items) {
  const queue = [...items];
  return async () => {
    const item = queue.length > 1 ? queue.shift() : queue[0];
    return typeof item === 'function' ? item() : item;
  };
}

/**
 * Starts vesk-devserver with `args` on a free loopback port (its mirrors too,
 * when `args` asks for them with port 0); resolves to { addr, stop() }.
 */
export async function startDevserver(args = []) {
  if (!DEVSERVER) throw new Error('VESK_DEVSERVER is not set');
  const child = spawnUntil(DEVSERVER, ['--listen', '127.0.0.1:0', ...args], {
    ready: /account service on http:\/\/(127\.0\.0\.1:\d+)\//, timeoutMs: 30000,
  });
  const m = await child.ready;
  return { addr: m[1], proc: child.proc, log: child.log, stop: () => killProc(child.proc) };
}

const MiB = 1024 ** 2;

// A client of two random 6 MiB files and the game program, served by
// vesk-devserver with two mirrors; stopped when the test ends.
export async function demoClient(t) {
  const client = await tempDir(t, 'client');
  await mkdir(path.join(client, 'data'));
  for (const name of ['data/a.pak', 'data/b.pak']) await writeFile(path.join(client, name), randomBytes(6 * MiB));
  await writeFile(path.join(client, 'game.sh'), '#!/bin/sh\n');
  const dev = await startDevserver(['--client', client, '--version', '3', '--exe', 'game.sh',
    '--mirror', '127.0.0.1:0', '--mirror', '127.0.0.1:0']);
  t.after(() => dev.stop());
  return { client, dev };
}

// Logs in with the demo server's account once the page asks for it.
export async function logInDemo(page) {
  await waitPhase(page, 'login');
  await page.fill('#user', 'demo');
  await page.fill('#pass', 'demo');
  await page.click('#ok');
}

// Records, from page load on, every change of the status line (text and
// class) and every write of the current-file line, in window.__shown, each
// with its time (ms since page start).
const RECORDER = () => {
  window.__shown = [];
  let last = '';
  const note = () => {
    const st = document.getElementById('status');
    if (!st) return;
    const cur = st.className + '|' + st.textContent;
    if (cur !== last) {
      last = cur;
      window.__shown.push({ kind: 'status', text: st.textContent, cls: st.className.replace(/^status\s*/, ''), t: performance.now() });
    }
  };
  new MutationObserver((records) => {
    for (const r of records) {
      const t = r.target.nodeType === 1 ? r.target : r.target.parentElement;
      if (t && t.id === 'file' && r.type === 'childList') {
        window.__shown.push({ kind: 'file', text: t.textContent, t: performance.now() });
      }
    }
    note();
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['class'] });
};

/** Browser shared by the tests of one file. */
export function sharedBrowser() {
  let browser;
  return {
    get: async () => (browser ??= await launchBrowser()),
    close: async () => { if (browser) await browser.close(); },
  };
}

/**
 * Opens the page at `url` with the recorder installed. Requests to /api/ are
 * recorded in page.apiCalls as { name, body } (sent body parsed).
 */
export async function openPage(browser, url) {
  const page = await newPage(browser, null);
  await page.addInitScript(RECORDER);
  page.apiCalls = [];
  page.on('request', (req) => {
    const u = new URL(req.url());
    if (!u.pathname.startsWith('/api/')) return;
    const data = req.postData();
    page.apiCalls.push({ name: u.pathname.slice(5), body: data ? JSON.parse(data) : undefined });
  });
  await page.goto(url, { waitUntil: 'load' });
  return page;
}

/**
 * A real launcher in serve mode with `config` as launcher.json (and `args`),
 * and the page opened on it. Resolves to { app, page, stop() }.
 */
export async function launcherPage(browser, { config = {}, args = [] } = {}) {
  const app = await startLauncher({ configJson: config, args });
  let page;
  try {
    page = await openPage(browser, app.url);
  } catch (e) {
    await app.stop();
    throw e;
  }
  return {
    app, page,
    async stop() { await page.context().close(); await app.stop(); },
  };
}

// Page-side reads used by many tests.
export const texts = (page) => page.evaluate(() => ({
  status: document.getElementById('status').textContent,
  cls: document.getElementById('status').className,
  file: document.getElementById('file').textContent,
  pCur: document.getElementById('p-cur').textContent,
  pAll: document.getElementById('p-all').textContent,
  phase: state.phase,
}));

export const shown = (page) => page.evaluate(() => window.__shown);

export const waitPhase = (page, want, timeout = 10000) => page.waitForFunction(
  (w) => state.phase === w, want, { timeout },
);

// Presses Tab (Shift+Tab with `back`) until the focus is on `selector`.
export async function tabTo(page, selector, { back = false, max = 30 } = {}) {
  for (let i = 0; i < max; i++) {
    if (await page.evaluate((sel) => document.activeElement?.matches(sel) ?? false, selector)) return;
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
  }
  throw new Error(`${selector} is not reached by ${back ? 'Shift+Tab' : 'Tab'}`);
}

// What has the focus: its id, else its text.
export const focused = (page) => page.evaluate(() => document.activeElement.id || document.activeElement.textContent);

// The open dialog's title, paragraphs and buttons, or null when hidden.
export const dialog = (page) => page.evaluate(() => {
  if (document.getElementById('modal').hidden) return null;
  return {
    title: document.getElementById('m-h').textContent,
    paras: [...document.querySelectorAll('#m-body p')].map((p) => p.textContent),
    rules: !!document.querySelector('#m-body .rules'),
    buttons: [...document.querySelectorAll('#m-row button')].map((b) => b.textContent),
    focused: document.activeElement?.textContent ?? null,
  };
});

export const waitDialog = (page, timeout = 10000) => page.waitForFunction(
  () => !document.getElementById('modal').hidden, null, { timeout },
);
