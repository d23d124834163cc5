// Shared helpers of the page tests: start a private copy of the launcher in
// serve-only mode, start Debian's headless chromium, open a page.
//
//   const app = await startLauncher({ configJson: { lang: 'en' } });
//   const browser = await launchBrowser();
//   const page = await newPage(browser, app.url);
//   ...
//   await browser.close(); await app.stop();
//
// Environment (set by ctest): VESK_LAUNCHER, VESK_DEVSERVER, VESK_SOURCE_DIR,
// VESK_BUILD_DIR.
import { spawn } from 'node:child_process';
import { copyFile, mkdtemp, rm, writeFile, mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const SOURCE_DIR = process.env.VESK_SOURCE_DIR
  || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const BUILD_DIR = process.env.VESK_BUILD_DIR || path.join(SOURCE_DIR, 'build');
export const LAUNCHER = process.env.VESK_LAUNCHER || path.join(BUILD_DIR, 'bin', 'vesk-launcher');
export const DEVSERVER = process.env.VESK_DEVSERVER || '';

// The flags chromium needs to run here as root without reaching the network.
export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// Starts a process and resolves once a line of its stderr matches `ready`
// (the match is returned); rejects on exit or after `timeoutMs`.
export function spawnUntil(cmd, args, { cwd, env, ready, timeoutMs = 10000 }) {
  const proc = spawn(cmd, args, { cwd, env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  const done = new Promise((resolve, reject) => {
    const timer = setTimeout(() => fail(new Error(`${path.basename(cmd)}: no ready line within ${timeoutMs} ms\n${log}`)), timeoutMs);
    const fail = (err) => { clearTimeout(timer); proc.kill('SIGKILL'); reject(err); };
    const onData = (chunk) => {
      log += chunk;
      const m = log.match(ready);
      if (m) { clearTimeout(timer); resolve(m); }
    };
    proc.stderr.setEncoding('utf8').on('data', onData);
    proc.stdout.setEncoding('utf8').on('data', (c) => { log += c; });
    proc.on('error', fail);
    proc.on('exit', (code, sig) => fail(new Error(`${path.basename(cmd)} exited (${code ?? sig}) before ready\n${log}`)));
  });
  return { proc, ready: done, log: () => log };
}

// Stops a child by its PID and waits for it to be gone.
export async function killProc(proc) {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  const gone = new Promise((r) => proc.once('exit', r));
  proc.kill('SIGKILL');
  await gone;
}

/**
 * Copies the launcher into a fresh temp folder (it keeps launcher.json beside
 * its executable, so every test gets its own) and starts it with
 * `-serve 127.0.0.1:0` plus `args`. `configJson` (object or text) is written as
 * launcher.json first. Resolves to { url, dir, proc, log(), stop() }.
 */
export async function startLauncher({ args = [], configJson, env = {}, timeoutMs = 10000 } = {}) {
  const dir = await mkdtemp(path.join(tmpdir(), 'vesk-page-'));
  const exe = path.join(dir, path.basename(LAUNCHER));
  await copyFile(LAUNCHER, exe);
  if (configJson !== undefined) {
    const text = typeof configJson === 'string' ? configJson : JSON.stringify(configJson, null, 2);
    await writeFile(path.join(dir, 'launcher.json'), text);
  }
  const child = spawnUntil(exe, ['-serve', '127.0.0.1:0', ...args], {
    cwd: dir, env, timeoutMs,
    ready: /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d UI: (http:\/\/127\.0\.0\.1:\d+\/)\s*$/m,
  });
  let m;
  try { m = await child.ready; } catch (e) { await rm(dir, { recursive: true, force: true }); throw e; }
  return {
    url: m[1], dir, proc: child.proc, log: child.log,
    async stop() {
      await killProc(child.proc);
      await rm(dir, { recursive: true, force: true });
    },
  };
}

// Debian's chromium through Playwright; Playwright gives it a fresh profile.
export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

/**
 * Opens `url` in a new context of the launcher window's client size. Page
 * errors are collected in `page.errors` so tests can assert there were none.
 */
export async function newPage(browser, url, { width = 1000, height = 680, wait = 'load' } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e));
  if (url) await page.goto(url, { waitUntil: wait });
  return page;
}

// Where tests write files worth looking at (screenshots): the build folder.
export async function artifactPath(name) {
  await mkdir(BUILD_DIR, { recursive: true });
  return path.join(BUILD_DIR, name);
}
