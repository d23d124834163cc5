// The page by keyboard alone: the world list as a radio group, the dialog as
// a modal dialog, the news list, a focus ring on every control only when the
// keyboard moves the focus, and the whole walk from login to Enter against the
// real launcher and demo server.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  demoClient, focused, launcherPage, scriptedPage, sharedBrowser, tabTo, tempDir, waitDialog, waitPhase, worldRec,
} from './page_support.mjs';

const browser = sharedBrowser();
after(() => browser.close());

const chosen = (page) => page.evaluate(() => ({
  world: document.querySelector('#servers [aria-checked="true"] .name').firstChild.textContent,
  focus: document.activeElement.closest('.server')?.querySelector('.name').firstChild.textContent ?? document.activeElement.id,
  tabStops: [...document.querySelectorAll('#servers .server')].filter((b) => b.tabIndex === 0).length,
}));

test('world list: arrow keys choose the next or previous open world, round the ends; one Tab stop', async (t) => {
  const worlds = [worldRec(1, 'Aster', [0]), worldRec(2, 'Brisa', [-1]), worldRec(3, 'Corvin', [1], true), worldRec(4, 'Dunmere', [2])];
  const { page } = await scriptedPage(t, await browser.get(), { api: { login: { ok: true, account: 'T', worlds } } });
  await waitPhase(page, 'login');
  await page.fill('#pass', 'secret');
  await page.press('#pass', 'Enter');
  await page.waitForSelector('#worlds:not([hidden])');
  // Login done: the focus is on the chosen world, the only Tab stop of the group.
  assert.deepEqual(await chosen(page), { world: 'Corvin', focus: 'Corvin', tabStops: 1 });
  for (const [key, world] of [
    ['ArrowDown', 'Dunmere'], ['ArrowDown', 'Aster'], ['ArrowRight', 'Corvin'], // Brisa is closed: skipped
    ['ArrowUp', 'Aster'], ['ArrowLeft', 'Dunmere'], ['Home', 'Dunmere'],
  ]) {
    await page.keyboard.press(key);
    assert.deepEqual(await chosen(page), { world, focus: world, tabStops: 1 }, key);
  }
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'relog');
  await page.keyboard.press('Shift+Tab');
  assert.deepEqual(await chosen(page), { world: 'Dunmere', focus: 'Dunmere', tabStops: 1 });
  // The language switch redraws the list and keeps the focus on the choice.
  await page.evaluate(() => document.querySelector('.lang button[data-lc="rus"]').click());
  assert.deepEqual(await chosen(page), { world: 'Dunmere', focus: 'Dunmere', tabStops: 1 });
  assert.deepEqual(page.errors, []);
});

test('dialog: the focus moves in and goes round inside, the page behind is inert, Escape closes, the focus returns', async (t) => {
  const { page } = await scriptedPage(t, await browser.get(), { files: { 'rules.txt': 'Rule one.\n\nRule two.' } });
  await waitPhase(page, 'login');
  await page.focus('#rules');
  await page.keyboard.press('Enter');
  await waitDialog(page);
  const where = () => page.evaluate(() => document.activeElement.className || document.activeElement.id);
  assert.equal(await focused(page), 'Close');
  assert.deepEqual(await page.evaluate(() => [...document.getElementById('launcher').children].map((e) => e.inert)),
    [true, true, true, false]);
  // The rules block takes the focus, so a long text scrolls by keyboard; Tab goes round the two.
  for (const [key, want] of [['Tab', 'rules'], ['Tab', 'lbtn small'], ['Shift+Tab', 'rules'], ['Shift+Tab', 'lbtn small']]) {
    await page.keyboard.press(key);
    assert.equal(await where(), want, key);
  }
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#modal'), true);
  assert.equal(await focused(page), 'rules');
  assert.deepEqual(await page.evaluate(() => [...document.getElementById('launcher').children].map((e) => e.inert)),
    [false, false, false, false]);
  assert.equal(await page.isChecked('#agree'), false);
});

test('an update failure: the alert takes the focus, and closing it leaves the focus on Retry', async (t) => {
  const { page } = await scriptedPage(t, await browser.get(), { api: { progress: { phase: 'error', error: 'manifest: HTTP 404' } } });
  await waitPhase(page, 'login');
  await page.fill('#pass', 'secret');
  await page.press('#pass', 'Enter');
  await waitDialog(page);
  assert.equal(await focused(page), 'OK');
  await page.keyboard.press('Enter');
  assert.equal(await page.isHidden('#modal'), true);
  assert.equal(await focused(page), 'retry');
});

test('news: a Tab stop named by its heading that arrow keys and Page Down scroll', async (t) => {
  const news = Array.from({ length: 14 }, (_, i) => ({ date: `2${i % 10}.10.2026`, title: { en: `Title ${i}` }, text: { en: 'A line of news long enough to fill its row.' } }));
  const { page } = await scriptedPage(t, await browser.get(), { files: { 'news.json': JSON.stringify(news) } });
  await waitPhase(page, 'login');
  await page.focus('#close');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'news');
  assert.deepEqual(await page.evaluate(() => {
    const n = document.getElementById('news');
    return [n.getAttribute('role'), document.getElementById(n.getAttribute('aria-labelledby')).textContent];
  }), ['region', 'News']);
  const top = () => page.evaluate(() => document.getElementById('news').scrollTop);
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => document.getElementById('news').scrollTop > 0);
  const afterArrow = await top();
  await page.keyboard.press('PageDown');
  await page.waitForFunction((y) => document.getElementById('news').scrollTop > y, afterArrow);
  await page.keyboard.press('End');
  await page.waitForFunction(() => {
    const n = document.getElementById('news');
    return Math.ceil(n.scrollTop + n.clientHeight) >= n.scrollHeight;
  });
  assert.equal(await page.evaluate(() => scrollY), 0, 'the page itself never scrolls');
});

// Tab from the top of the page round it once: every stop, and whether it shows a ring.
async function ringsByTab(page) {
  // The first stop, reached by the keyboard: Tab away from it and back.
  await page.focus('.lang button');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Shift+Tab');
  const stops = [];
  for (let i = 0; i < 40; i++) {
    if (i > 0) await page.keyboard.press('Tab');
    const stop = await page.evaluate(() => {
      const e = document.activeElement;
      if (e === document.body) return null;
      // The remember-login checkbox is drawn by the picture beside it.
      const drawn = e.id === 'save' ? e.nextElementSibling : e;
      const s = getComputedStyle(drawn);
      return {
        name: e.id || e.className || e.textContent,
        ring: s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0 && s.outlineColor !== 'rgba(0, 0, 0, 0)',
      };
    });
    if (stop === null || stops.some((x) => x.name === stop.name)) break;
    stops.push(stop);
  }
  return stops;
}

test('a focus ring on every control reached by Tab, none after a click', async (t) => {
  const worlds = [worldRec(1, 'Aster', [0]), worldRec(2, 'Brisa', [1])];
  const { page } = await scriptedPage(t, await browser.get(), {
    api: { login: { ok: true, account: 'T', worlds }, progress: { phase: 'done' }, limit: { limit: 0 } },
  });
  await waitPhase(page, 'login');
  const login = await ringsByTab(page);
  assert.deepEqual(login.map((s) => s.name), ['RU', 'EN', 'min', 'close', 'news', 'user', 'pass', 'save', 'ok', 'agree', 'rules']);
  assert.deepEqual(login.filter((s) => !s.ring), []);

  await page.fill('#pass', 'secret');
  await page.press('#pass', 'Enter');
  await waitPhase(page, 'ready');
  const ready = await ringsByTab(page);
  assert.deepEqual(ready.map((s) => s.name), ['RU', 'EN', 'min', 'close', 'news', 'server', 'relog', 'agree', 'rules', 'limit', 'repair', 'start']);
  assert.deepEqual(ready.filter((s) => !s.ring), []);

  // The mouse leaves no ring behind.
  for (const sel of ['.lang button[data-lc="rus"]', '#repair', '#servers .server:not([aria-checked="true"])']) {
    await page.click(sel);
    assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'none', sel);
  }
});

test('keyboard-only walk on the real launcher: login, world, pause and resume, language, the rules, Enter', async (t) => {
  const { dev } = await demoClient(t);
  const game = await tempDir(t, 'game');
  // A capped download, slow enough to be paused.
  const env = await launcherPage(await browser.get(), {
    config: { server: dev.addr, lang: 'rus', patch: true, game_dir: game, download_limit: 1024 ** 2 },
  });
  t.after(() => env.stop());
  const { page } = env;
  await waitPhase(page, 'login');
  assert.equal(await focused(page), 'user');
  await page.keyboard.type('demo');
  await page.keyboard.press('Tab');
  await page.keyboard.type('demo');
  await page.keyboard.press('Enter');

  // Eldmarch, the recommended world, is chosen and focused; Down skips Silverdeep (maintenance).
  await page.waitForSelector('#worlds:not([hidden])');
  assert.deepEqual(await chosen(page), { world: 'Eldmarch', focus: 'Eldmarch', tabStops: 1 });
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await chosen(page), { world: 'Quorvane', focus: 'Quorvane', tabStops: 1 });

  await page.waitForFunction(() => /^Загружено /.test(document.getElementById('status').textContent), null, { timeout: 20000 });
  await tabTo(page, '#pause');
  await page.keyboard.press('Enter');
  await waitPhase(page, 'paused');
  assert.deepEqual([await focused(page), await page.textContent('#pause')], ['pause', 'Продолжить']);
  await page.keyboard.press('Enter');
  await waitPhase(page, 'update');
  assert.equal(await focused(page), 'pause');

  // The switch speaks English everywhere, the names of the glyph and picture buttons too.
  const names = () => page.evaluate(() => [document.documentElement.lang, document.getElementById('pause').textContent,
    ...['.lang', '#min', '#close', '#ok'].map((sel) => document.querySelector(sel).getAttribute('aria-label'))]);
  assert.deepEqual(await names(), ['ru', 'Пауза', 'Язык', 'Свернуть', 'Закрыть', 'Вход']);
  await tabTo(page, '.lang button[data-lc="en"]', { back: true });
  await page.keyboard.press('Enter');
  assert.deepEqual(await names(), ['en', 'Pause', 'Language', 'Minimize', 'Close', 'Log in']);

  await tabTo(page, '#rules');
  await page.keyboard.press('Enter');
  await waitDialog(page);
  assert.equal(await focused(page), 'Close');
  await page.keyboard.press('Escape');
  assert.equal(await focused(page), 'rules');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Space');
  assert.equal(await page.isChecked('#agree'), true);

  await waitPhase(page, 'ready', 60000);
  await tabTo(page, '#start');
  const play = page.waitForRequest((r) => r.url().endsWith('/api/play'));
  await page.keyboard.press('Enter');
  assert.deepEqual(JSON.parse((await play).postData()), { world: 1 });
  assert.deepEqual(page.errors, []);
});
