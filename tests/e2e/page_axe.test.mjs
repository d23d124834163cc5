// What assistive technology gets from the page: axe-core's WCAG 2.1 A/AA
// rules on every state a player meets, in both languages, against the real
// launcher and demo server; and the two bars as progress bars that speak
// their file and percent.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { assertNoViolations } from './axe_check.mjs';
import {
  accountRoutes, demoClient, launcherPage, loggedIn, logInDemo, scriptedPage, sequence, sharedBrowser, startService,
  tempDir, waitDialog, waitPhase, worldRec,
} from './page_support.mjs';

const MiB = 1024 ** 2;
const browser = sharedBrowser();
after(() => browser.close());

// Checks the page as it stands in Russian and in English, back in Russian after.
async function inBothLanguages(page, where) {
  for (const lc of ['rus', 'en', 'rus']) {
    await page.click(`.lang button[data-lc="${lc}"]`);
    await assertNoViolations(page, `${where}, ${lc}`);
  }
}

test('axe: login, world list with the download running, paused, the rules, ready — in both languages', async (t) => {
  const { dev } = await demoClient(t);
  const game = await tempDir(t, 'game');
  const env = await launcherPage(await browser.get(), {
    config: { server: dev.addr, lang: 'rus', patch: true, game_dir: game, download_limit: MiB },
  });
  t.after(() => env.stop());
  const { page } = env;
  await waitPhase(page, 'login');
  await inBothLanguages(page, 'login');

  await logInDemo(page);
  await page.waitForFunction(() => document.getElementById('p-all').textContent !== '0%', null, { timeout: 20000 });
  await inBothLanguages(page, 'download running');

  await page.click('#pause');
  await waitPhase(page, 'paused');
  await inBothLanguages(page, 'paused');

  await page.selectOption('#limit', '0');
  await page.click('#pause');
  await waitPhase(page, 'ready', 60000);
  await inBothLanguages(page, 'ready');

  await page.click('#rules');
  await waitDialog(page);
  await assertNoViolations(page, 'rules dialog');
  assert.deepEqual(page.errors, []);
});

test('axe: the update-failure dialog and the login refusal, in each language', async (t) => {
  const svc = await startService(accountRoutes(({ password }) => (password === 'right'
    ? loggedIn([worldRec(1, 'Aster', [0])])
    : { status: 401, headers: { 'Brevo-Error': '10002' }, json: { code: 'unauthenticated', message: 'wrong password' } })));
  t.after(() => svc.stop());
  for (const lang of ['rus', 'en']) {
    // No patch folder on the service: the update fails at its manifest.
    const env = await launcherPage(await browser.get(), { config: { server: svc.addr, lang, patch: true, game_dir: await tempDir(t, 'game') } });
    t.after(() => env.stop());
    const { page } = env;
    await waitPhase(page, 'login');
    await page.fill('#user', 'tester');
    await page.fill('#pass', 'wrong');
    await page.press('#pass', 'Enter');
    await waitDialog(page);
    await assertNoViolations(page, `login refused, ${lang}`);
    await page.keyboard.press('Escape');
    await page.fill('#pass', 'right');
    await page.press('#pass', 'Enter');
    await waitPhase(page, 'error');
    await waitDialog(page);
    await assertNoViolations(page, `update failed, ${lang}`);
    assert.deepEqual(page.errors, []);
  }
});

// Each bar as assistive technology reads it: role, name, value, spoken text.
const readBars = (page) => page.evaluate(() => ['t-cur', 't-all'].map((id) => {
  const bar = document.getElementById(id);
  const name = bar.getAttribute('aria-labelledby').split(' ').map((l) => document.getElementById(l).textContent).join(' ');
  return [bar.getAttribute('role'), name, bar.getAttribute('aria-valuenow'), bar.getAttribute('aria-valuetext')];
}));

test('both bars are named progress bars whose value and spoken text follow the update', async (t) => {
  let hold;
  const held = new Promise((r) => { hold = r; });
  const { page } = await scriptedPage(t, await browser.get(), {
    api: {
      progress: sequence([
        { phase: 'check', file: 'data/a.pak', fileDone: MiB / 4, fileSize: MiB, done: 0, total: 4 * MiB },
        { phase: 'download', file: 'data/b.pak', fileDone: MiB, fileSize: 3 * MiB, got: 2 * MiB, need: 3 * MiB, files: 2, filesOk: 1 },
        async () => { await held; return { phase: 'paused', got: 2 * MiB, need: 3 * MiB }; },
      ]),
    },
  });
  await waitPhase(page, 'login');
  assert.deepEqual(await readBars(page), [
    ['progressbar', 'Current file', '0', '0%'], ['progressbar', 'Total', '0', '0%'],
  ]);
  await page.fill('#pass', 'secret');
  await page.press('#pass', 'Enter');
  await page.waitForFunction(() => document.getElementById('t-all').getAttribute('aria-valuenow') === '66');
  assert.deepEqual(await readBars(page), [
    ['progressbar', 'Current file', '33', 'data/b.pak, 33%'], ['progressbar', 'Total', '66', '66%'],
  ]);
  await page.click('.lang button[data-lc="rus"]');
  assert.deepEqual((await readBars(page)).map((b) => b[1]), ['Текущий файл', 'Всего']);
  hold();
  await waitPhase(page, 'paused');
  assert.deepEqual((await readBars(page)).map((b) => b[3]), ['data/b.pak, 33%', '66%']);
});
