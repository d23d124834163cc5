// The player's update controls against the real launcher and vesk-devserver
// with mirrors: pause and resume, the download cap chosen on the page and kept
// in launcher.json, repair of a file changed behind the digest cache, and the
// disk-space refusal on a small file system. Screenshots of each state.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { artifactPath } from './harness.mjs';
import {
  demoClient, dialog, launcherPage, logInDemo, sharedBrowser, tempDir, texts, waitDialog, waitPhase,
} from './page_support.mjs';

const run = promisify(execFile);
const MiB = 1024 ** 2;
const browser = sharedBrowser();
after(() => browser.close());

const progress = (page) => page.evaluate(() => fetch('/api/progress').then((r) => r.json()));

async function shot(t, page, name) {
  await page.mouse.move(0, 679);
  const file = await artifactPath(name);
  await page.screenshot({ path: file });
  t.diagnostic(`screenshot: ${file}`);
}

async function sameFiles(client, game, names) {
  for (const name of names) {
    assert.ok((await readFile(path.join(client, name))).equals(await readFile(path.join(game, name))), name);
  }
}

test('pause, the cap, resume and repair from the page', async (t) => {
  const { client, dev } = await demoClient(t);
  const game = await tempDir(t, 'game');
  // A capped player: the download is slow enough to be paused.
  const env = await launcherPage(await browser.get(), {
    config: { server: dev.addr, lang: 'en', patch: true, game_dir: game, download_limit: MiB },
  });
  t.after(() => env.stop());
  const { page, app } = env;
  const cfgFile = path.join(app.dir, 'launcher.json');
  await logInDemo(page);
  await page.waitForFunction(() => /^Downloaded /.test(document.getElementById('status').textContent), null, { timeout: 20000 });
  assert.equal(await page.inputValue('#limit'), String(MiB));
  assert.deepEqual(await page.$$eval('#limit option', (o) => o.map((x) => x.textContent)),
    ['No limit', '512\u00a0KB/s', '1.0\u00a0MB/s', '2.0\u00a0MB/s', '5.0\u00a0MB/s', '10.0\u00a0MB/s']);
  assert.deepEqual(await page.evaluate(() => ({
    pause: document.getElementById('pause').textContent, repair: document.getElementById('repair').hidden,
    label: document.getElementById('limit').getAttribute('aria-label'),
  })), { pause: 'Pause', repair: true, label: 'Download speed limit' });
  await page.waitForFunction(() => document.getElementById('p-all').textContent !== '0%', null, { timeout: 20000 });
  await shot(t, page, 'control-downloading.png');

  // Pause by keyboard: the control is reachable and answers Enter.
  await page.focus('#pause');
  await page.keyboard.press('Enter');
  await waitPhase(page, 'paused');
  const paused = await texts(page);
  assert.match(paused.status, /^Download paused: [\d.]+\u00a0(KB|MB) of 12\.0\u00a0MB$/);
  assert.equal(await page.isDisabled('#start'), true);
  assert.equal(await page.textContent('#pause'), 'Resume');
  const p = await progress(page);
  assert.equal(p.phase, 'paused');
  assert.ok(p.got > 0 && p.got < 12 * MiB, `got ${p.got}`);
  assert.deepEqual(Object.keys(p).slice(0, 16), ['phase', 'file', 'fileDone', 'fileSize', 'done', 'total', 'fetched',
    'need', 'got', 'files', 'filesOk', 'speed', 'eta', 'sources', 'version', 'error']);
  const parts = (await readdir(path.join(game, 'data'))).filter((n) => n.endsWith('.part'));
  assert.ok(parts.length > 0, 'partial files stay');
  await shot(t, page, 'control-paused.png');

  // Closing while paused asks nothing.
  await page.route('**/api/window', (r) => r.fulfill({ contentType: 'application/json', body: '{"ok":true}\n' }));
  await page.click('#close');
  assert.equal(await dialog(page), null);
  assert.ok(page.apiCalls.some((c) => c.name === 'window' && c.body.action === 'close'));

  // No cap any more: saved, and the file is back to its eight members.
  await page.selectOption('#limit', '0');
  await page.waitForFunction(() => state.limit === 0);
  const cfg = await readFile(cfgFile, 'utf8');
  assert.ok(!cfg.includes('download_limit'), cfg);
  assert.ok(cfg.endsWith('  "lang": "en"\n}'), cfg);

  await page.click('#pause');
  await waitPhase(page, 'ready', 60000);
  await sameFiles(client, game, ['data/a.pak', 'data/b.pak', 'game.sh']);
  assert.equal(await page.isVisible('#repair'), true);
  assert.equal(await page.isVisible('#pause'), false);
  await shot(t, page, 'control-ready.png');

  // A file changed behind the cache's back, its size and time kept.
  const a = path.join(game, 'data/a.pak');
  const ref = path.join(game, 'ref');
  await run('touch', ['-r', a, ref]);
  await writeFile(a, randomBytes(6 * MiB));
  await run('touch', ['-r', ref, a]);
  await rm(ref);
  await page.click('#repair');
  await waitPhase(page, 'ready', 60000);
  await sameFiles(client, game, ['data/a.pak']);
  assert.ok(page.apiCalls.some((c) => c.name === 'repair'));
  assert.equal((await texts(page)).status, 'Latest version of the client is installed. Now you can enter the game.');
  assert.deepEqual(page.errors, []);
});

// A tmpfs of `size` at a fresh folder; null where mounting is not allowed.
async function smallDisk(t, size) {
  const dir = await mkdtemp(path.join(tmpdir(), 'vesk-disk-'));
  let mounted = false;
  t.after(async () => {
    if (mounted) await run('umount', ['-l', dir]).catch(() => {});
    await rm(dir, { recursive: true, force: true });
  });
  try {
    await run('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', dir]);
    mounted = true;
  } catch {
    return null;
  }
  return dir;
}

test('too little disk space: the page names both figures in its units and language, nothing is written', async (t) => {
  const game = await smallDisk(t, '4m');
  if (!game) {
    t.skip('cannot mount a tmpfs here');
    return;
  }
  const { dev } = await demoClient(t);
  await writeFile(path.join(game, 'keep.txt'), 'player data');
  const env = await launcherPage(await browser.get(), { config: { server: dev.addr, lang: 'rus', patch: true, game_dir: game } });
  t.after(() => env.stop());
  const { page } = env;
  await logInDemo(page);
  await waitPhase(page, 'error', 20000);
  await waitDialog(page);
  const d = await dialog(page);
  assert.equal(d.paras[0], 'Обновление не удалось\nНедостаточно места на диске: нужно 13,1\u00a0МБ, свободно 4,0\u00a0МБ');
  assert.equal((await texts(page)).status, 'Обновление не удалось!');
  assert.equal(await page.isVisible('#retry'), true);
  assert.equal(await page.isVisible('#ctl'), false);
  const p = await progress(page);
  assert.equal(p.error, 'not enough disk space: 13.1 MB needed, 4.0 MB free');
  assert.deepEqual(Object.keys(p).slice(16), ['diskNeed', 'diskFree']);
  // The launcher's own lock folder is all there is beside the cache and the player's file.
  assert.deepEqual((await readdir(game)).sort(), ['.vesk-cache.json', '.vesk-launcher', 'keep.txt']);
  await shot(t, page, 'control-no-space.png');
  assert.deepEqual(page.errors, []);
});
