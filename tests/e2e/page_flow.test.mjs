// The page's first half against the real launcher: start-up, ping and Retry,
// login and its alerts, the world list, relogin, the test login, and the close
// question. The account service is scripted where its replies must be odd.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import {
  accountRoutes, dialog, freePort, launcherPage, loggedIn, sharedBrowser, shown, startService, texts,
  waitDialog, waitPhase, worldRec,
} from './page_support.mjs';

const browser = sharedBrowser();
// Where the launchers of these tests keep their log (ctest's XDG_STATE_HOME).
const LOG_FILE = path.join(process.env.XDG_STATE_HOME ?? '', 'vesk-quorvane', 'logs', 'launcher.log');
after(() => browser.close());

// A scripted account service answering Login with `replies` in order (the
// last one repeated); `routes` adds or replaces paths.
async function service(t, replies, routes = {}, opts) {
  const queue = [...replies];
  const svc = await startService({
    ...accountRoutes(() => (queue.length > 1 ? queue.shift() : queue[0])),
    ...routes,
  }, opts);
  t.after(() => svc.stop());
  return svc;
}

async function launcher(t, config, args = []) {
  const env = await launcherPage(await browser.get(), { config, args });
  t.after(() => env.stop());
  return env;
}

const WRONG = { status: 401, headers: { 'Brevo-Error': '10002' }, json: { code: 'unauthenticated', message: 'wrong password' } };

async function submit(page, user, pass) {
  await page.fill('#user', user);
  await page.fill('#pass', pass);
  await page.click('#ok');
}

test('start-up in each stored language, then the language switch redraws and is saved', async (t) => {
  const svc = await service(t, [WRONG]);
  const cases = [
    // stored lang, save_login, expected page
    ['en', true, { html: 'en', enter: 'Enter', save: 'Save', rules: 'Vesk Rules', pressed: ['false', 'true'], st: ['Please wait while checking the connection with servers and the launcher version.', 'Connecting to the update server', `Update Server: ${svc.addr}`] }],
    ['rus', true, { html: 'ru', enter: 'Вход', save: 'Сохранить', rules: 'Правила Vesk', pressed: ['true', 'false'], st: ['Подождите, идет проверка соединения с серверами и версии лаунчера.', 'Соединение с сервером обновлений', `Сервер обновлений: ${svc.addr}`] }],
    ['de', false, { html: 'ru', enter: 'Вход', save: 'Сохранить', rules: 'Правила Vesk', pressed: ['true', 'false'], st: null }],
  ];
  let english;
  for (const [lang, saveLogin, want] of cases) {
    const env = await launcher(t, { server: svc.addr, lang, save_login: saveLogin, login: 'demo' });
    const { page } = env;
    await waitPhase(page, 'login');
    const got = await page.evaluate(() => ({
      html: document.documentElement.lang,
      enter: document.getElementById('start').textContent,
      save: document.getElementById('save-t').textContent,
      rules: document.getElementById('rules').textContent,
      pressed: [...document.querySelectorAll('.lang button')].map((b) => b.getAttribute('aria-pressed')),
      user: document.getElementById('user').value,
      saveBox: document.getElementById('save').checked,
      focus: document.activeElement.id,
    }));
    assert.deepEqual(
      { html: got.html, enter: got.enter, save: got.save, rules: got.rules, pressed: got.pressed },
      { html: want.html, enter: want.enter, save: want.save, rules: want.rules, pressed: want.pressed }, lang,
    );
    // The remembered login fills the field and sends the focus to the password.
    assert.deepEqual([got.user, got.saveBox, got.focus], saveLogin ? ['demo', true, 'pass'] : ['', false, 'user'], lang);
    if (want.st) {
      const st = (await shown(page)).filter((e) => e.kind === 'status' && e.text !== '');
      assert.deepEqual(st.map((e) => e.text), want.st, lang);
      assert.ok(st[1].t - st[0].t >= 390, 'the boot pauses 400 ms before the ping');
    }
    if (lang === 'en') english = env;
  }

  const { page, app } = english;
  await page.click('.lang button[data-lc="rus"]');
  const ru = await texts(page);
  assert.equal(ru.status, `Сервер обновлений: ${svc.addr}`);
  assert.equal(await page.textContent('#start'), 'Вход');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'ru');
  assert.deepEqual(page.apiCalls.filter((c) => c.name === 'lang').map((c) => c.body), [{ lang: 'rus' }]);
  const cfgFile = path.join(app.dir, 'launcher.json');
  for (let i = 0; i < 50 && !/"lang": "rus"/.test(await readFile(cfgFile, 'utf8')); i++) await new Promise((r) => setTimeout(r, 100));
  assert.match(await readFile(cfgFile, 'utf8'), /"lang": "rus"/);
});

test('ping failure: status 1027 and Retry; no login before a ping succeeds; the test login is skipped after a later success', async (t) => {
  const port = await freePort();
  const { page } = await launcher(t, { server: `127.0.0.1:${port}`, lang: 'rus' }, ['-test-login', 'demo:demo']);
  await waitPhase(page, 'error');
  const st = await texts(page);
  assert.equal(st.status, 'В настоящий момент невозможно установить соединение с сервером.\nПовторите попытку позже');
  assert.equal(st.cls, 'status bad');
  assert.equal(await page.isVisible('#retry'), true);
  assert.equal(await page.textContent('#retry'), 'Повторная попытка');
  assert.equal(await page.isVisible('#login'), true);
  await page.fill('#pass', 'x');
  await page.press('#pass', 'Enter');

  const svc = await service(t, [WRONG], {}, { port });
  await page.click('#retry');
  assert.equal(await page.isHidden('#retry'), true);
  assert.equal((await texts(page)).status, 'Подождите, идет проверка соединения с серверами и версии лаунчера.');
  await waitPhase(page, 'login');
  assert.equal((await texts(page)).status, `Сервер обновлений: 127.0.0.1:${port}`);
  await page.waitForTimeout(500);
  assert.deepEqual(page.apiCalls.filter((c) => c.name === 'login'), []);
  assert.deepEqual(svc.loginCalls(), []);
  assert.deepEqual(page.apiCalls.filter((c) => c.name === 'ping').length, 2);
});

test('login alerts: entry text (also in English), message, 1002, no worlds, 1003 for a network failure', async (t) => {
  const svc = await service(t, [
    WRONG,
    { status: 500, json: { code: 'internal', message: '<img src=x> account locked' } },
    { status: 500, text: '' },
    loggedIn([]),
  ]);
  const { page } = await launcher(t, { server: svc.addr, lang: 'en' });
  await waitPhase(page, 'login');
  const attempt = async (pass) => {
    await submit(page, 'demo', pass);
    await waitDialog(page);
    const d = await dialog(page);
    const st = await texts(page);
    const r = {
      title: d.title, alert: d.paras[0], status: st.status, phase: st.phase,
      pass: await page.inputValue('#pass'),
      focus: await page.evaluate(() => document.activeElement.id || document.activeElement.textContent),
      imgs: await page.locator('#modal img').count(),
    };
    await page.keyboard.press('Escape');
    r.back = await page.evaluate(() => document.activeElement.id);
    return r;
  };
  // The alert has the focus while it is open; closed, it gives the focus to the password.
  const refused = (alert) => ({ title: 'Notification', alert, status: 'Update Server: ', phase: 'login', pass: '', focus: 'OK', imgs: 0, back: 'pass' });
  assert.deepEqual(await attempt('pw1'), refused('Неверный логин или пароль.'));
  assert.deepEqual(await attempt('pw2'), refused('<img src=x> account locked'));
  assert.deepEqual(await attempt('pw3'), refused('Could not connect to server.'));
  // Accepted without worlds: the form stays with its password, still "login".
  assert.deepEqual(await attempt('pw4'), { title: 'Notification', alert: 'The server sent no worlds.', status: 'Connecting to the server...', phase: 'login', pass: 'pw4', focus: 'OK', imgs: 0, back: 'pass' });
  assert.equal(await page.isVisible('#login'), true);
  assert.equal(await page.isHidden('#worlds'), true);
  await svc.stop();
  assert.deepEqual(await attempt('pw5'), refused('Could not connect to the server.'));
  assert.deepEqual(page.apiCalls.filter((c) => c.name === 'login').map((c) => c.body.password), ['pw1', 'pw2', 'pw3', 'pw4', 'pw5']);
  assert.deepEqual(page.apiCalls.find((c) => c.name === 'login').body, { login: 'demo', password: 'pw1', save: false });
});

test('world list: first-world rule, load words and colours, maintenance, choice, relogin', async (t) => {
  const W = worldRec;
  const cases = [
    { worlds: [W(1, 'Aster', [-1]), W(2, 'Brisa', [-1], true), W(3, 'Corvin', [1])], chosen: '3' },
    { worlds: [W(1, 'Aster', [0]), W(2, 'Brisa', [2], true)], chosen: '2' },
    { worlds: [W(1, 'Aster', [-1, -1]), W(2, 'Brisa', [])], chosen: '1' },
    { worlds: [W(7, 'Dunmere', [2, -1, 0]), W(8, 'Ebon', [5])], chosen: '7' },
  ];
  const svc = await service(t, cases.map((c) => loggedIn(c.worlds, 'Tester')));
  // Patching off with no game: the check fails at once, which opens relogin.
  const { page } = await launcher(t, { server: svc.addr, lang: 'en', patch: false, game: '' });
  await waitPhase(page, 'login');
  const list = () => page.$$eval('#servers .server', (bs) => bs.map((b) => ({
    w: b.dataset.w,
    checked: b.getAttribute('aria-checked'),
    role: b.getAttribute('role'),
    disabled: b.disabled,
    name: b.querySelector('.name').firstChild.textContent,
    rec: b.querySelector('.rec')?.textContent ?? null,
    meta: b.querySelector('.meta').textContent,
    load: b.querySelector('.load').textContent,
    lamp: !!b.querySelector('.load i'),
    color: getComputedStyle(b.querySelector('.load')).color,
  })));
  const grey = 'rgb(125, 116, 128)';
  const seen = [];
  for (const c of cases) {
    await submit(page, 'demo', 'pw');
    await waitPhase(page, 'error');
    assert.equal((await dialog(page)).paras[0], 'Update has failed\nнет файла игры: ');
    // Below it, a moment later, where the launcher's log is.
    await page.waitForSelector('#m-body p + p');
    assert.equal((await dialog(page)).paras[1], `The launcher's log: ${LOG_FILE}`);
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#login'), true);
    assert.equal(await page.textContent('#who'), 'Account: Tester');
    const l = await list();
    assert.deepEqual(l.filter((b) => b.checked === 'true').map((b) => b.w), [c.chosen]);
    assert.ok(l.every((b) => b.role === 'radio' && b.lamp));
    seen.push(l);
    await page.click('#relog');
    assert.deepEqual(await page.evaluate(() => [state.phase, document.getElementById('status').textContent, document.activeElement.id]), ['login', 'Please select a server and start.', 'pass']);
    assert.equal(await page.isVisible('#login'), true);
    assert.equal(await page.isHidden('#worlds'), true);
    assert.equal(await page.textContent('#who'), 'Account: Tester', 'the hidden list is not redrawn');
  }
  const pick = (l, k) => l.map((b) => b[k]);
  assert.deepEqual(pick(seen[0], 'disabled'), [true, true, false]);
  assert.deepEqual(pick(seen[0], 'load'), ['Maintenance', 'Maintenance', 'Medium']);
  assert.deepEqual(pick(seen[0], 'color'), [grey, grey, 'rgb(217, 194, 92)']);
  assert.deepEqual(pick(seen[0], 'rec'), [null, 'Recommended', null]);
  assert.deepEqual(pick(seen[1], 'load'), ['Low', 'High']);
  assert.deepEqual(pick(seen[2], 'disabled'), [true, true]);
  assert.deepEqual(pick(seen[2], 'meta'), ['0 channels', '0 channels']);
  assert.deepEqual(pick(seen[2], 'color'), [grey, grey]);
  // Loads 2 and 0 open, one closed channel: the lowest open load, closed not counted.
  assert.deepEqual(seen[3][0], { w: '7', checked: 'true', role: 'radio', disabled: false, name: 'Dunmere', rec: null, meta: '2 channels', load: 'Low', lamp: true, color: 'rgb(149, 194, 124)' });
  // A load above the table's range shows as full.
  assert.deepEqual([seen[3][1].load, seen[3][1].color], ['Full', 'rgb(224, 122, 95)']);

  // Choosing: a click anywhere in an open button chooses it; a disabled one does nothing.
  await submit(page, 'demo', 'pw');
  await waitPhase(page, 'error');
  await page.keyboard.press('Escape');
  await page.click('#servers .server[data-w="8"] .meta');
  assert.deepEqual(await page.evaluate(() => state.world), 8);
  assert.deepEqual((await list()).map((b) => b.checked), ['false', 'true']);
});

test('relogin is ignored during the update; close asks first, Escape and Cancel send nothing, OK sends close', async (t) => {
  const svc = await service(t, [loggedIn([worldRec(1, 'Aster', [0])])], { '/patch/manifest.json': () => 'hang' });
  const { page } = await launcher(t, { server: svc.addr, lang: 'en', patch: true });
  await waitPhase(page, 'login');
  await submit(page, 'demo', 'pw');
  await waitPhase(page, 'update');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Connecting to the update server');
  await page.click('#relog');
  assert.deepEqual(await page.evaluate(() => [state.phase, document.getElementById('login').hidden, document.getElementById('worlds').hidden]), ['update', true, false]);

  const question = { title: 'Notification', paras: ['If you close the launcher now, the update will fail. Are you sure you want to close?'], rules: false, buttons: ['OK', 'Cancel'], focused: 'OK' };
  await page.click('#close');
  assert.deepEqual(await dialog(page), question);
  await page.keyboard.press('Escape');
  assert.equal(await dialog(page), null);
  await page.click('#close');
  await page.click('#m-row button:has-text("Cancel")');
  assert.equal(await dialog(page), null);
  await page.click('#min');
  await page.waitForTimeout(300);
  assert.deepEqual(page.apiCalls.filter((c) => c.name === 'window').map((c) => c.body), [{ action: 'minimize' }]);

  await page.click('#close');
  const sent = page.waitForRequest((r) => r.url().endsWith('/api/window'));
  await page.click('#m-row button:has-text("OK")');
  await sent;
  assert.deepEqual(page.apiCalls.filter((c) => c.name === 'window').map((c) => c.body), [{ action: 'minimize' }, { action: 'close' }]);
  assert.equal((await dialog(page))?.paras[0], question.paras[0], 'the question stays open until the host closes the window');
  // Serve mode has no window: the close only stopped the patcher.
  await waitPhase(page, 'error');
  assert.match((await dialog(page)).paras[0], /^Update has failed\n.*context canceled/);
});

test('test login: split at the first colon; without a colon the host asks for the password', async (t) => {
  const svc = await service(t, [WRONG]);
  const two = await launcher(t, { server: svc.addr, lang: 'en' }, ['-test-login', 'demo:pa:ss']);
  await waitDialog(two.page);
  assert.deepEqual(svc.loginCalls().map((c) => [c.login, c.password]), [['demo', 'pa:ss']]);
  assert.equal((await dialog(two.page)).paras[0], 'Неверный логин или пароль.');
  assert.equal(await two.page.inputValue('#user'), 'demo');

  const none = await launcher(t, { server: svc.addr, lang: 'en' }, ['-test-login', 'demo']);
  await waitDialog(none.page);
  assert.equal((await dialog(none.page)).paras[0], 'Введите пароль.');
  assert.deepEqual(none.page.apiCalls.find((c) => c.name === 'login').body, { login: 'demo', password: '', save: false });
  assert.equal(svc.loginCalls().length, 1, 'an empty password never reaches the service');
});
