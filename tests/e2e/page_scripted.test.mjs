// Page behaviour on replies and page files that the real launcher never
// produces (dropped connections, missing files, a progress record held still),
// with a scripted host serving the page files of ui/.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  NBSP, dialog, scriptedPage, sequence, sharedBrowser, shown, texts, waitDialog, waitPhase,
} from './page_support.mjs';

const MiB = 1024 ** 2;
const browser = sharedBrowser();
after(() => browser.close());

const scripted = async (t, opts) => scriptedPage(t, await browser.get(), opts);

async function logIn(page, password = 'secret') {
  await waitPhase(page, 'login');
  await page.fill('#pass', password);
  await page.click('#ok');
}

test('start-up stops without the host state or the string tables; a broken news file or a missing rules file do not', async (t) => {
  for (const [label, opts] of [
    ['strings.json missing', { files: { 'strings.json': null } }],
    ['state unreachable', { api: { state: 'drop' } }],
    ['state unparsable', { api: { state: () => ({ raw: 'not json' }) } }],
  ]) {
    const { host, page } = await scripted(t, opts);
    await page.waitForTimeout(800);
    // Start-up reads the state and the download cap together; nothing follows them.
    assert.deepEqual(host.names().filter((n) => n !== 'state' && n !== 'limit'), [], `${label}: no ping`);
    const st = await texts(page);
    assert.equal(st.phase, 'boot', label);
    assert.equal(st.status, '', label);
    assert.equal(await page.textContent('#start'), '', `${label}: markup stays without texts`);
  }

  const { page } = await scripted(t, { files: { 'news.json': '[{"date": ', 'rules.txt': null } });
  await waitPhase(page, 'login');
  assert.equal(await page.locator('#news article').count(), 0);
  assert.equal(await page.textContent('#start'), 'Enter');
  await page.click('#rules');
  const d = await dialog(page);
  assert.deepEqual([d.title, d.rules, d.paras, d.buttons], ['Vesk Rules', true, [], ['Close']]);
});

test('news items: file order, tag badge only when given, Russian fallback, markup shown as text', async (t) => {
  const news = [
    { date: '26.10.2026', tag: { rus: 'Обновление', en: 'Update' }, title: { rus: 'Заголовок', en: '<b>Bold</b>' }, text: { rus: 'Текст', en: 'Text' } },
    { date: '22.10.2026', title: { rus: 'Только по-русски', en: '' }, text: { rus: 'Русский текст' } },
  ];
  const { page } = await scripted(t, { files: { 'news.json': JSON.stringify(news) } });
  await waitPhase(page, 'login');
  const read = () => page.$$eval('#news article', (arts) => arts.map((a) => ({
    date: a.querySelector('time').textContent,
    tag: a.querySelector('h3 .tag')?.textContent ?? null,
    h: a.querySelector('h3').textContent,
    p: a.querySelector('p').textContent,
    bold: a.querySelectorAll('b').length,
  })));
  assert.deepEqual(await read(), [
    { date: '26.10.2026', tag: 'Update', h: 'Update<b>Bold</b>', p: 'Text', bold: 0 },
    { date: '22.10.2026', tag: null, h: 'Только по-русски', p: 'Русский текст', bold: 0 },
  ]);
  await page.click('.lang button[data-lc="rus"]');
  assert.equal((await read())[0].h, 'ОбновлениеЗаголовок');
});

test('rules dialog: paragraphs split at blank lines, trimmed, inner line breaks kept; the link does not tick the agreement', async (t) => {
  const rules = '  Rule one.\r\n\r\nLine a\nline b\n \t \n\n\n   Rule three.  \n\n  \n';
  const { host, page } = await scripted(t, { files: { 'rules.txt': rules } });
  await waitPhase(page, 'login');
  await page.click('#rules');
  assert.deepEqual(await dialog(page), {
    title: 'Vesk Rules', paras: ['Rule one.', 'Line a\nline b', 'Rule three.'], rules: true, buttons: ['Close'], focused: 'Close',
  });
  assert.equal(await page.isChecked('#agree'), false);
  // The inner line break is shown as one.
  const lines = await page.$eval('#m-body .rules p:nth-child(2)', (p) => Math.round(p.getBoundingClientRect().height / parseFloat(getComputedStyle(p).lineHeight)));
  assert.equal(lines, 2);
  await page.click('#m-row button');
  assert.equal(await dialog(page), null);
  await page.click('.lang button[data-lc="rus"]');
  await page.click('#rules');
  assert.equal((await dialog(page)).title, 'Правила Vesk');
  assert.equal(await page.textContent('#rules'), 'Правила Vesk');
  await page.keyboard.press('Escape');
  assert.equal(await dialog(page), null);
  assert.ok(!host.names().includes('window'));
});

test('a login request that fails locally shows 1003; a guarded second submit sends nothing', async (t) => {
  let release;
  const { host, page } = await scripted(t, {
    api: { login: () => new Promise((r) => { release = () => r('drop'); }) },
  });
  await logIn(page);
  await page.waitForFunction(() => document.getElementById('ok').disabled);
  assert.equal((await texts(page)).status, 'Connecting to the server...');
  await page.press('#pass', 'Enter');
  await page.evaluate(() => document.getElementById('login').requestSubmit());
  await page.waitForTimeout(200);
  assert.equal(host.names().filter((n) => n === 'login').length, 1);
  release();
  await waitDialog(page);
  assert.deepEqual((await dialog(page)).paras, ['Could not connect to the server.']);
  const st = await texts(page);
  assert.equal(st.status, 'Update Server: ');
  assert.equal(st.phase, 'login');
  assert.equal(await page.inputValue('#pass'), '');
  assert.equal(await page.isDisabled('#ok'), false);
});

test('update progress: check and download lines, clamps, a dropped poll, one request in flight, language redraw from the same numbers', async (t) => {
  let hold;
  const gate = () => new Promise((r) => { hold = r; });
  const dl = { phase: 'download', file: 'data/c.pak', fileDone: 3 * MiB, fileSize: 2 * MiB, done: 4 * MiB, total: 4 * MiB, got: 1.5 * MiB, need: 3 * MiB, speed: MiB, eta: 2, files: 3, filesOk: 1, sources: 2 };
  const progress = sequence([
    { phase: '' },
    { phase: 'manifest' },
    { phase: 'check', file: 'data/a.pak', fileDone: 512 * 1024, fileSize: MiB, done: MiB, total: 4 * MiB },
    'drop',
    { phase: 'check', file: 'data/b.pak', fileDone: MiB, fileSize: MiB, done: 3 * MiB, total: 4 * MiB },
    { phase: 'check', file: '', fileDone: 10, fileSize: 0, done: 5 * MiB, total: 4 * MiB },
    dl,
    async () => { await gate(); return dl; },
    { phase: 'done', file: '', need: 3 * MiB, files: 3, filesOk: 3 },
  ]);
  const { host, page } = await scripted(t, { api: { progress } });
  await logIn(page);
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Downloaded'));
  await page.waitForTimeout(400); // the held request is in flight by now

  const N = NBSP;
  const line = `Downloaded 1.5${N}MB of 3.0${N}MB · 1.0${N}MB/s · 2${N}s left · files 1/3 · sources: 2`;
  assert.deepEqual(await texts(page), { status: line, cls: 'status ', file: 'Current file: data/c.pak', pCur: '100%', pAll: '50%', phase: 'update' });
  const statuses = (await shown(page)).filter((e) => e.kind === 'status').map((e) => e.text);
  assert.deepEqual(statuses.slice(statuses.lastIndexOf('Connecting to the update server')), [
    'Connecting to the update server',
    `Checking files… 1.5${N}MB of 4.0${N}MB`,
    `Checking files… 3.0${N}MB of 4.0${N}MB`, // b.pak is finished: not counted twice
    `Checking files… 4.0${N}MB of 4.0${N}MB`, // never above the total
    line,
  ]);
  const files = (await shown(page)).filter((e) => e.kind === 'file').map((e) => e.text);
  assert.ok(files.includes('Current file: data/a.pak') && files.includes(NBSP));

  await page.click('.lang button[data-lc="rus"]');
  const ru = await texts(page);
  assert.equal(ru.status, `Загружено 1,5${N}МБ из 3,0${N}МБ · 1,0${N}МБ/с · осталось 2${N}с · файлов 1/3 · источников: 2`);
  assert.equal(ru.file, 'Current file: data/c.pak', 'the current-file line waits for its next update');

  const polls = host.requests.filter((r) => r.name === 'progress');
  const before = polls.length;
  await page.waitForTimeout(300);
  assert.equal(host.requests.filter((r) => r.name === 'progress').length, before, 'one request in flight');
  for (let i = 1; i < polls.length; i++) assert.ok(polls[i].t - polls[i - 1].t >= 140, 'pause after each reply');
  assert.deepEqual(host.names().filter((n) => n === 'update'), ['update']);

  hold();
  await waitPhase(page, 'ready');
  assert.deepEqual(await texts(page), {
    status: 'Установлена последняя версия клиента. Теперь вы можете войти в игру.', cls: 'status ok', file: NBSP, pCur: '100%', pAll: '100%', phase: 'ready',
  });
  assert.equal(await page.isDisabled('#start'), false);
});

test('update error: alert with the record error, failure bars, Retry with relogin in between, Retry runs the update again', async (t) => {
  const progress = sequence([
    { phase: 'check', file: 'a', fileDone: 1, fileSize: 2, done: MiB, total: 4 * MiB },
    { phase: 'error', file: 'a', done: MiB, total: 4 * MiB, got: 0, need: 0, error: 'manifest: HTTP 404' },
    { phase: 'manifest' },
    { phase: 'done' },
  ]);
  const { host, page } = await scripted(t, { api: { progress } });
  await logIn(page);
  await waitPhase(page, 'error');
  assert.deepEqual(await dialog(page), { title: 'Notification', paras: ['Update has failed\nmanifest: HTTP 404'], rules: false, buttons: ['OK'], focused: 'OK' });
  const st = await texts(page);
  assert.deepEqual([st.status, st.cls, st.pCur, st.pAll], ['Update failed!', 'status bad', '100%', '25%']);
  assert.deepEqual(await page.$$eval('.fill', (f) => f.map((x) => x.classList.contains('fail'))), [true, true]);
  assert.equal(await page.isHidden('#retry'), false);
  await page.keyboard.press('Escape');

  // Relogin is open after a failed update and keeps Retry with its action.
  await page.click('#relog');
  assert.equal(await page.isVisible('#login'), true);
  assert.equal(await page.isHidden('#worlds'), true);
  assert.equal(await page.isHidden('#retry'), false);
  const after = await texts(page);
  assert.deepEqual([after.status, after.phase, after.pCur, after.pAll], ['Please select a server and start.', 'login', '0%', '0%']);
  assert.deepEqual(await page.$$eval('.fill', (f) => f.map((x) => x.classList.contains('fail'))), [false, false]);

  await page.click('#retry');
  await waitPhase(page, 'ready');
  assert.deepEqual(host.names().filter((n) => n === 'update'), ['update', 'update']);
  assert.equal(await page.isHidden('#retry'), true);
});

test('a failed update request: update failure with the request error and Retry', async (t) => {
  let n = 0;
  const { page } = await scripted(t, {
    api: { update: () => (++n === 1 ? 'drop' : { ok: true }), progress: { phase: 'done' } },
  });
  await logIn(page);
  await waitPhase(page, 'error');
  const d = await dialog(page);
  assert.match(d.paras[0], /^Update has failed\n\S/);
  assert.equal((await texts(page)).status, 'Update failed!');
  await page.click('#m-row button');
  await page.click('#retry');
  await waitPhase(page, 'ready');
});

test('a failed game start: entry text of the error, else the message, else 1012; Enter again', async (t) => {
  const replies = [{ ok: false, error: 10002, message: 'ignored' }, { ok: false, error: 0, message: 'no exe' }, { ok: false }, 'drop', { ok: true }];
  const { host, page } = await scripted(t, {
    state: { patch: false },
    api: {
      check: { ok: true, files: [{ name: 'game.bin', size: 10 }], total: 10 },
      play: () => replies.shift(),
    },
  });
  await logIn(page);
  await waitPhase(page, 'ready');
  await page.check('#agree');
  const alerts = [];
  for (let i = 0; i < 4; i++) {
    await page.click('#start');
    await waitDialog(page);
    alerts.push((await dialog(page)).paras[0]);
    const st = await texts(page);
    assert.deepEqual([st.status, st.cls, st.phase, st.file], ['Update has failed', 'status bad', 'ready', 'Starting the game…']);
    assert.equal(await page.isDisabled('#start'), false);
    await page.keyboard.press('Escape');
  }
  assert.deepEqual(alerts.slice(0, 3), ['Неверный логин или пароль.', 'no exe', 'Update has failed']);
  assert.notEqual(alerts[3], '');
  await page.click('#start');
  await page.waitForTimeout(300);
  const st = await texts(page);
  assert.deepEqual([st.status, st.phase, st.file], ['Downloading, Please wait.', 'launch', 'Starting the game…']);
  assert.equal(await page.isDisabled('#start'), true);
  assert.deepEqual(host.requests.filter((r) => r.name === 'play').map((r) => r.body), Array(5).fill({ world: 1 }));
});
