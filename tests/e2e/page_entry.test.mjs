// The page's second half against the real launcher: the patched update with
// the demo server and its mirrors, an update failure and Retry, the local
// check's display steps, and Enter.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdir, readFile, truncate, writeFile } from 'node:fs/promises';
import { randomBytes } from 'node:crypto';
import path from 'node:path';
import {
  NBSP, accountRoutes, dialog, launcherPage, loggedIn, sharedBrowser, shown, startDevserver, startService, tempDir,
  texts, waitDialog, waitPhase, worldRec,
} from './page_support.mjs';

const MiB = 1024 ** 2;
const browser = sharedBrowser();
after(() => browser.close());

async function launcher(t, config, args = []) {
  const env = await launcherPage(await browser.get(), { config, args });
  t.after(() => env.stop());
  return env;
}

// A game program that writes its arguments, one a line, beside itself.
const GAME = '#!/bin/sh\nprintf \'%s\\n\' "$@" > "$(dirname "$0")/args.txt"\n';

async function waitFile(file, timeout = 10000) {
  for (const end = Date.now() + timeout; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
    const text = await readFile(file, 'utf8').catch(() => null);
    if (text !== null) return text;
  }
  throw new Error(`${file} did not appear`);
}

async function logIn(page, user = 'demo', pass = 'demo') {
  await waitPhase(page, 'login');
  await page.fill('#user', user);
  await page.fill('#pass', pass);
  await page.click('#ok');
}

test('patched update from the demo server and two mirrors: check line, download line with all pieces, ready, Enter starts the game', async (t) => {
  const client = await tempDir(t, 'client');
  const game = await tempDir(t, 'game');
  // A 256 MiB file of zeros (sparse, so cheap) that is already in place: its
  // check takes long enough to be watched. The rest has to be downloaded.
  await mkdir(path.join(client, 'data'));
  await mkdir(path.join(game, 'data'));
  await writeFile(path.join(client, 'data/world.pak'), '');
  await truncate(path.join(client, 'data/world.pak'), 256 * MiB);
  await writeFile(path.join(game, 'data/world.pak'), '');
  await truncate(path.join(game, 'data/world.pak'), 256 * MiB);
  for (const name of ['data/a.pak', 'data/b.pak', 'data/c.pak']) await writeFile(path.join(client, name), randomBytes(2 * MiB));
  await writeFile(path.join(client, 'game.sh'), GAME);
  const dev = await startDevserver([
    '--client', client, '--version', '7', '--exe', 'game.sh',
    '--mirror', '127.0.0.1:0', '--mirror', '127.0.0.1:0', '--rate', String(MiB),
  ]);
  t.after(() => dev.stop());

  const { page } = await launcher(t, { server: dev.addr, lang: 'en', patch: true, game_dir: game });
  await logIn(page);
  await waitPhase(page, 'ready', 60000);

  const st = await texts(page);
  assert.deepEqual(st, {
    status: 'Latest version of the client is installed. Now you can enter the game.', cls: 'status ok',
    file: NBSP, pCur: '100%', pAll: '100%', phase: 'ready',
  });
  assert.equal(await page.isDisabled('#start'), false);
  const log = await shown(page);
  const lines = log.filter((e) => e.kind === 'status').map((e) => e.text);
  const checks = lines.filter((l) => l.startsWith('Checking files… '));
  assert.ok(checks.length > 0, 'a check line was shown');
  assert.match(checks[0], /^Checking files… [\d.,]+\u00a0(B|KB|MB) of 262\u00a0MB$/);
  const downloads = lines.filter((l) => l.startsWith('Downloaded '));
  assert.ok(downloads.length > 0, 'a download line was shown');
  for (const l of downloads) assert.match(l, /^Downloaded [\d.]+\u00a0(B|KB|MB) of 6\.0\u00a0MB( · [\d.]+\u00a0(B|KB|MB)\/s)?( · (\d+\u00a0min )?\d+\u00a0s left)? · files [0-4]\/4 · sources: 3$/);
  assert.ok(downloads.some((l) => / · [\d.]+\u00a0(KB|MB)\/s · .* left · /.test(l)), 'speed and time left appear');
  const files = log.filter((e) => e.kind === 'file').map((e) => e.text);
  assert.ok(files.includes('Current file: data/world.pak'));
  assert.ok(files.some((f) => /^Current file: (data\/[abc]\.pak|game\.sh)$/.test(f)));
  assert.ok(lines.indexOf(checks[0]) < lines.indexOf(downloads[0]));

  // Enter without the agreement: only the alert.
  await page.click('#start');
  assert.deepEqual((await dialog(page)).paras, ['To enter the game you must accept the terms and conditions.']);
  assert.equal((await texts(page)).phase, 'ready');
  await page.keyboard.press('Escape');

  await page.check('#agree');
  await page.click('#start');
  const args = (await waitFile(path.join(game, 'args.txt'))).trimEnd().split('\n');
  // The first world that is new and open is the demo account's second.
  assert.deepEqual([args[0], args[1], args[3], args[4]], ['--', `--server=${dev.addr}`, '--account=demo', '--world=2']);
  assert.match(args[2], /^--session=.+/);
  assert.deepEqual(await texts(page), {
    status: 'Downloading, Please wait.', cls: 'status ', file: 'Starting the game…', pCur: '100%', pAll: '100%', phase: 'launch',
  });
  assert.equal(await page.isDisabled('#start'), true);
});

test('update failure: alert with the host error, failure bars, Retry runs the update again', async (t) => {
  let manifests = 0;
  const svc = await startService({
    ...accountRoutes(() => loggedIn([worldRec(1, 'Aster', [0])])),
    '/patch/manifest.json': () => (++manifests === 1
      ? { status: 404, text: 'no such file' }
      : { json: { version: '1', exe: 'game.sh', files: [], total: 0 } }),
    '/patch/mirrors.json': () => ({ json: { mirrors: [] } }),
  });
  t.after(() => svc.stop());
  const game = await tempDir(t, 'game');
  const { page } = await launcher(t, { server: svc.addr, lang: 'en', patch: true, game_dir: game });
  await logIn(page);
  await waitPhase(page, 'error');
  await waitDialog(page);
  const d = await dialog(page);
  assert.equal(d.title, 'Notification');
  assert.match(d.paras[0], /^Update has failed\n.*HTTP 404/);
  const st = await texts(page);
  assert.deepEqual([st.status, st.cls, st.pCur, st.pAll], ['Update failed!', 'status bad', '100%', '0%']);
  assert.deepEqual(await page.$$eval('.fill', (f) => f.map((x) => x.classList.contains('fail'))), [true, true]);
  assert.equal(await page.isVisible('#retry'), true);
  await page.click('#m-row button');
  await page.click('#retry');
  assert.equal(await page.isHidden('#retry'), true);
  await waitPhase(page, 'ready');
  assert.equal((await texts(page)).cls, 'status ok');
  assert.deepEqual(await page.$$eval('.fill', (f) => f.map((x) => x.classList.contains('fail'))), [false, false]);
  assert.equal(manifests, 2);
});

test('local check: one display step per file up to 120, then every 2nd, 3rd…; close asks 1033 meanwhile', async (t) => {
  const svc = await startService(accountRoutes(() => loggedIn([worldRec(1, 'Aster', [0])])));
  t.after(() => svc.stop());
  for (const [count, steps, lastShown] of [[120, 120, 'f119'], [121, 61, 'f120'], [250, 84, 'f249']]) {
    const game = await tempDir(t, 'check');
    for (let i = 0; i < count; i++) await writeFile(path.join(game, `f${String(i).padStart(3, '0')}`), 'x'.repeat(10));
    const { page } = await launcher(t, { server: svc.addr, lang: 'en', patch: false, game_dir: game, game: path.join(game, 'f000') });
    await logIn(page);
    if (count === 250) {
      await page.waitForFunction(() => document.getElementById('file').textContent.startsWith('Current file:'));
      await page.click('#close');
      const q = await dialog(page);
      assert.deepEqual([q.paras, q.buttons], [['Are you sure you want to abort the update?'], ['OK', 'Cancel']]);
      await page.click('#m-row button:has-text("Cancel")');
    }
    await waitPhase(page, 'ready');
    const log = await shown(page);
    const files = log.filter((e) => e.kind === 'file').map((e) => e.text);
    const stepsShown = files.filter((f) => f.startsWith('Current file: '));
    assert.equal(stepsShown.length, steps, `${count} files`);
    assert.equal(stepsShown[0], 'Current file: f000');
    assert.equal(stepsShown.at(-1), `Current file: ${lastShown}`);
    assert.equal(files.at(-1), NBSP);
    const lines = log.filter((e) => e.kind === 'status').map((e) => e.text);
    assert.deepEqual(lines.slice(-2), ['Updating. Please wait.', 'Latest version of the client is installed. Now you can enter the game.']);
    assert.deepEqual(await texts(page).then((s) => [s.pCur, s.pAll]), ['100%', '100%']);
    assert.equal(await page.isDisabled('#start'), false);
    assert.ok(!page.apiCalls.some((c) => c.name === 'window'));
  }
});

test('Enter with patching off: a failed start keeps Enter, a later start sends the chosen world', async (t) => {
  const svc = await startService(accountRoutes(() => loggedIn([worldRec(4, 'Aster', [0]), worldRec(9, 'Brisa', [1])], 'Tester')));
  t.after(() => svc.stop());
  const game = await tempDir(t, 'game');
  const exe = path.join(game, 'game.sh');
  await writeFile(exe, GAME, { mode: 0o644 });
  const { page } = await launcher(t, {
    server: svc.addr, lang: 'en', patch: false, game_dir: game, game: exe, game_args: ['-windowed'],
  });
  await logIn(page, 'demo', 'pw');
  await waitPhase(page, 'ready');
  await page.check('#agree');
  await page.click('#start');
  await waitDialog(page);
  const failed = await dialog(page);
  assert.ok(failed.paras[0] !== '' && failed.paras[0] !== 'Update has failed', 'the host message is shown');
  assert.deepEqual(await texts(page), {
    status: 'Update has failed', cls: 'status bad', file: 'Starting the game…', pCur: '100%', pAll: '100%', phase: 'ready',
  });
  assert.equal(await page.isDisabled('#start'), false);
  await page.keyboard.press('Escape');

  await chmod(exe, 0o755);
  await page.click('#servers .server[data-w="9"]');
  await page.click('#start');
  const args = (await waitFile(path.join(game, 'args.txt'))).trimEnd().split('\n');
  assert.deepEqual(args, ['-windowed', '--', `--server=${svc.addr}`, '--session=tok-1', '--account=Tester', '--world=9']);
  assert.equal((await texts(page)).phase, 'launch');
});
