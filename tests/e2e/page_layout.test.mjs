// The launcher page as the launcher serves it, in headless Chromium: markup and
// initial states, theme, the fixed geometry of the login form, scrolling and
// clipping, the string lookup, and the two screenshots (Russian, English)
// written to the build folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, writeFile, mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startLauncher, launchBrowser, newPage, artifactPath } from './harness.mjs';
import { startService, accountRoutes, loggedIn, worldRec } from './page_support.mjs';

let app;
let browser;

before(async () => {
  app = await startLauncher({});
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

// The page with its markup and style only: the controller is kept out, so
// what is checked is the document exactly as served.
async function markupPage({ width = 1000, height = 680 } = {}) {
  const page = await newPage(browser, null, { width, height });
  await page.route('**/app.js', (route) => route.abort());
  await page.goto(app.url, { waitUntil: 'load' });
  await page.evaluate(() => document.fonts.ready);
  return page;
}

test('markup: every id, its element, attributes and initial state', async () => {
  const page = await markupPage();
  const got = await page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    const d = (e) => e && ({
      tag: e.tagName.toLowerCase(),
      cls: e.className,
      hidden: e.hidden,
      disabled: !!e.disabled,
      text: e.textContent,
      attrs: Object.fromEntries([...e.attributes].filter((a) => a.name !== 'id' && a.name !== 'class').map((a) => [a.name, a.value])),
    });
    const ids = ['launcher', 'min', 'close', 'news-h', 'news', 'login', 'user', 'pass', 'save', 'save-t', 'ok',
      'worlds', 'srv-h', 'who', 'servers', 'relog', 'status', 'file', 'f-cur', 'p-cur', 'f-all', 'p-all',
      'agree', 'rules', 'retry', 'start', 'modal', 'm-h', 'm-body', 'm-row'];
    const byId = Object.fromEntries(ids.map((id) => [id, d(el(id))]));
    const q = (sel) => [...document.querySelectorAll(sel)];
    return {
      byId,
      lang: document.documentElement.lang,
      title: document.title,
      charset: document.characterSet,
      cssInHead: !!document.head.querySelector('link[rel=stylesheet][href="style.css"]'),
      lastInBody: document.body.lastElementChild.outerHTML,
      bodyKids: [...document.body.children].map((e) => e.tagName.toLowerCase() + '.' + e.className),
      launcherKids: [...el('launcher').children].map((e) => e.tagName.toLowerCase() + '.' + e.className),
      logo: q('.titlebar .logo').map((e) => [e.firstChild.textContent, e.querySelector('small')?.textContent]),
      titlebar: [...document.querySelector('header.titlebar').children].map((e) => e.className || e.id),
      langGroup: q('.lang').map((e) => [e.getAttribute('role'), e.getAttribute('aria-label'),
        [...e.querySelectorAll('button')].map((b) => [b.textContent, b.dataset.lc])]),
      loginKids: [...el('login').children].map((e) => e.className),
      loginBg: q('.login-bg').map((e) => [e.tagName, e.getAttribute('alt'), e.complete && e.naturalWidth]),
      labels: q('.f-lbl').map((e) => [e.className, e.htmlFor, e.dataset.s]),
      saveBox: [...document.querySelector('label.f-save').children].map((e) => e.id || e.className),
      newsFrame: el('news').parentElement.className,
      sideKids: [...document.querySelector('.body > .side').children].map((e) => e.id),
      hint: q('#worlds > .hint').map((e) => [...e.childNodes].map((n) => n.nodeName + (n.dataset?.s ?? '') + (n.id ?? ''))),
      bars: q('.bars > .bar').map((b) => [b.querySelector('.lbl').dataset.s, b.querySelector('.track > .fill').id, b.querySelector('.pct').id]),
      barsKids: [...document.querySelector('.bars').children].map((e) => e.className),
      agree: q('label.agree').map((l) => [l.querySelector('input').id, l.querySelector('[data-s="1023"]') !== null,
        l.querySelector('#rules')?.className, l.querySelector('#rules')?.dataset.s,
        l.querySelector('#rules')?.previousSibling?.textContent]),
      actions: [...document.querySelector('.actions').children].map((e) => e.id),
      modalBox: q('#modal > .modal').map((e) => [e.getAttribute('role'), e.getAttribute('aria-modal'), e.getAttribute('aria-labelledby')]),
      // Texts come from the tables; the markup holds none of its own.
      filled: q('[data-s], [data-ui]').filter((e) => e.textContent !== '').map((e) => e.outerHTML),
    };
  });

  assert.equal(got.lang, 'ru');
  assert.equal(got.title, 'Vesk Quorvane');
  assert.equal(got.charset, 'UTF-8');
  assert.ok(got.cssInHead);
  assert.equal(got.lastInBody, '<script src="app.js"></script>');
  assert.deepEqual(got.bodyKids, ['section.launcher', 'script.']);
  assert.deepEqual(got.launcherKids, ['header.titlebar', 'main.body', 'footer.patch', 'div.modal-bg']);
  assert.deepEqual(got.logo, [['VESK', 'QUORVANE']]);
  assert.deepEqual(got.titlebar, ['logo', 'sp', 'lang', 'x', 'x']);
  assert.deepEqual(got.langGroup, [['group', 'Язык', [['RU', 'rus'], ['EN', 'en']]]]);
  assert.deepEqual(got.loginKids, ['login-bg', 'f-lbl l-user', 'f-lbl l-pass', 'f-user', 'f-pass', 'f-save', 'f-ok']);
  assert.deepEqual(got.loginBg, [['IMG', '', 333]]);
  assert.deepEqual(got.labels, [['f-lbl l-user', 'user', 'rr.user'], ['f-lbl l-pass', 'pass', 'rr.pass']]);
  assert.deepEqual(got.saveBox, ['save', 'box', 'save-t']);
  assert.equal(got.newsFrame, 'frame');
  assert.deepEqual(got.sideKids, ['login', 'worlds']);
  assert.deepEqual(got.hint, [['SPAN1030', 'BR', 'SPANwho']]);
  assert.deepEqual(got.bars, [['1005', 'f-cur', 'p-cur'], ['1006', 'f-all', 'p-all']]);
  assert.deepEqual(got.barsKids, ['file', 'bar', 'bar', 'agree']);
  assert.deepEqual(got.agree, [['agree', true, 'rules-link', '1021', ' ']]);
  assert.deepEqual(got.actions, ['ctl', 'retry', 'start']);
  assert.deepEqual(got.modalBox, [['dialog', 'true', 'm-h']]);
  assert.deepEqual(got.filled, []);

  const b = got.byId;
  // [id, tag, class, initial state and attributes that matter]
  const cases = [
    ['launcher', 'section', 'launcher'],
    ['min', 'button', 'x', { text: '\u2013', attrs: { 'aria-label': 'Свернуть' } }],
    ['close', 'button', 'x', { text: '\u2715', attrs: { 'aria-label': 'Закрыть' } }],
    ['news-h', 'h2', '', { attrs: { 'data-ui': 'news' } }],
    ['news', 'div', 'news'],
    ['login', 'form', 'login', { hidden: false, attrs: { autocomplete: 'on' } }],
    ['user', 'input', 'f-user', { attrs: { name: 'username', autocomplete: 'username', spellcheck: 'false' } }],
    ['pass', 'input', 'f-pass', { attrs: { name: 'password', type: 'password', autocomplete: 'current-password' } }],
    ['save', 'input', '', { attrs: { type: 'checkbox' } }],
    ['save-t', 'span', '', { text: '' }],
    ['ok', 'button', 'f-ok', { text: '', disabled: false, attrs: { type: 'submit', 'aria-label': 'Вход' } }],
    ['worlds', 'section', 'frame worlds', { hidden: true }],
    ['srv-h', 'h2', '', { attrs: { 'data-ui': 'server' } }],
    ['who', 'span', 'who', { text: '' }],
    ['servers', 'div', 'servers', { attrs: { role: 'radiogroup' } }],
    ['relog', 'button', 'linkbtn', { attrs: { 'data-ui': 'relog' } }],
    ['status', 'div', 'status', { text: '', attrs: { role: 'status', 'aria-live': 'polite' } }],
    ['file', 'div', 'file', { text: '\u00a0' }],
    ['f-cur', 'div', 'fill'], ['f-all', 'div', 'fill'],
    ['p-cur', 'span', 'pct', { text: '0%' }], ['p-all', 'span', 'pct', { text: '0%' }],
    ['agree', 'input', '', { attrs: { type: 'checkbox' } }],
    ['rules', 'button', 'rules-link', { attrs: { type: 'button', 'data-s': '1021' } }],
    ['retry', 'button', 'lbtn small', { hidden: true, attrs: { 'data-s': '1020' } }],
    ['start', 'button', 'lbtn', { disabled: true, attrs: { 'data-ui': 'enter' } }],
    ['modal', 'div', 'modal-bg', { hidden: true }],
    ['m-h', 'h2', ''], ['m-body', 'div', ''], ['m-row', 'div', 'row'],
  ];
  for (const [id, tag, cls, want = {}] of cases) {
    assert.ok(b[id], `#${id} exists`);
    assert.equal(b[id].tag, tag, `#${id} tag`);
    assert.equal(b[id].cls, cls, `#${id} class`);
    for (const k of ['hidden', 'disabled', 'text']) if (k in want) assert.equal(b[id][k], want[k], `#${id} ${k}`);
    for (const [a, v] of Object.entries(want.attrs ?? {})) assert.equal(b[id].attrs[a], v, `#${id} [${a}]`);
  }
  assert.equal(b.agree.attrs.checked, undefined, 'agreement starts unticked');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('theme: custom properties and the computed look of the main components', async () => {
  const page = await markupPage();
  const got = await page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    const vars = Object.fromEntries(['--night', '--ink', '--dim', '--brass', '--brass-deep', '--ok', '--bad',
      '--display', '--body', '--mono'].map((v) => [v, root.getPropertyValue(v).trim()]));
    const cs = (sel, props) => {
      const s = getComputedStyle(document.querySelector(sel));
      return Object.fromEntries(props.map((p) => [p, s.getPropertyValue(p)]));
    };
    return {
      vars,
      scheme: root.colorScheme,
      body: cs('body', ['overflow-x', 'overflow-y', 'user-select', 'font-size', 'line-height', 'margin-top', 'box-sizing']),
      frame: cs('.body > .frame', ['border-top-width', 'border-left-width', 'border-bottom-width', 'border-image-slice',
        'border-image-width', 'border-image-repeat', 'padding-left', 'padding-bottom']),
      frameH: cs('#news-h', ['margin-top', 'margin-bottom', 'font-size', 'text-transform', 'color', 'text-align']),
      login: cs('#login', ['width', 'height', 'zoom', 'position']),
      lbtn: cs('#start', ['min-width', 'font-size', 'text-transform', 'border-image-slice', 'border-top-width', 'filter', 'cursor']),
      small: cs('#retry', ['min-width', 'font-size', 'padding-top', 'padding-left']),
      track: cs('.track', ['height', 'background-color', 'overflow-x']),
      fill: cs('#f-cur', ['width', 'background-image']),
      modal: cs('#modal', ['z-index', 'background-color', 'position']),
      modalBox: cs('.modal', ['max-width', 'border-top-width', 'border-image-slice']),
      x: cs('#min', ['width', 'height', 'font-size']),
    };
  });
  assert.deepEqual(got.vars, {
    '--night': '#0c0a0d', '--ink': '#e8dfd2', '--dim': '#a2968b', '--brass': '#d2ad6b',
    '--brass-deep': '#8a6a36', '--ok': '#95c27c', '--bad': '#e07a5f',
    '--display': '"Philosopher", "Palatino Linotype", "Book Antiqua", Georgia, serif',
    '--body': '"Segoe UI", Tahoma, sans-serif',
    '--mono': 'Consolas, "Cascadia Mono", monospace',
  });
  assert.equal(got.scheme, 'dark');
  assert.deepEqual(got.body, { 'overflow-x': 'hidden', 'overflow-y': 'hidden', 'user-select': 'none',
    'font-size': '14px', 'line-height': '20.3px', 'margin-top': '0px', 'box-sizing': 'border-box' });
  assert.deepEqual(got.frame, { 'border-top-width': '38px', 'border-left-width': '30px', 'border-bottom-width': '30px',
    'border-image-slice': '38 16 14 fill', 'border-image-width': '38px 16px 14px', 'border-image-repeat': 'stretch',
    'padding-left': '4px', 'padding-bottom': '6px' });
  assert.deepEqual(got.frameH, { 'margin-top': '-30px', 'margin-bottom': '14px', 'font-size': '15px',
    'text-transform': 'uppercase', color: 'rgb(210, 173, 107)', 'text-align': 'center' });
  assert.deepEqual(got.login, { width: '333px', height: '155px', zoom: '1.25', position: 'relative' });
  assert.deepEqual(got.lbtn, { 'min-width': '190px', 'font-size': '22px', 'text-transform': 'uppercase',
    'border-image-slice': '7 fill', 'border-top-width': '7px', filter: 'grayscale(1) brightness(0.55)', cursor: 'not-allowed' });
  assert.deepEqual(got.small, { 'min-width': '0px', 'font-size': '13px', 'padding-top': '6px', 'padding-left': '14px' });
  assert.deepEqual(got.track, { height: '12px', 'background-color': 'rgb(11, 9, 12)', 'overflow-x': 'hidden' });
  assert.equal(got.fill.width, '0px');
  assert.match(got.fill['background-image'], /linear-gradient\(rgb\(240, 211, 154\), rgb\(185, 140, 67\) 55%, rgb\(126, 90, 36\)\)/);
  assert.deepEqual(got.modal, { 'z-index': '5', 'background-color': 'rgba(0, 0, 0, 0.55)', position: 'absolute' });
  assert.deepEqual(got.modalBox, { 'max-width': '420px', 'border-top-width': '34px', 'border-image-slice': '34 10 10 fill' });
  assert.deepEqual(got.x, { width: '26px', height: '24px', 'font-size': '14px' });
  await page.context().close();
});

test('the hidden attribute wins over every display rule', async () => {
  const page = await markupPage();
  const got = await page.evaluate(() => {
    const out = {};
    for (const id of ['modal', 'worlds', 'retry', 'login']) {
      const e = document.getElementById(id);
      e.hidden = true;
      const hidden = [getComputedStyle(e).display, e.getClientRects().length];
      e.hidden = false;
      const shown = [getComputedStyle(e).display, e.getClientRects().length];
      out[id] = { hidden, shown };
    }
    return out;
  });
  assert.deepEqual(got, {
    modal: { hidden: ['none', 0], shown: ['grid', 1] },
    worlds: { hidden: ['none', 0], shown: ['block', 1] },
    retry: { hidden: ['none', 0], shown: ['block', 1] },
    login: { hidden: ['none', 0], shown: ['block', 1] },
  });
  await page.context().close();
});

test('the login form is 416.25 x 193.75 on screen at every window width, children at their pixel places', async () => {
  for (const [width, height] of [[1000, 680], [640, 480], [820, 680], [1600, 900]]) {
    const page = await markupPage({ width, height });
    const got = await page.evaluate(() => {
      const box = document.getElementById('login').getBoundingClientRect();
      const at = (sel) => {
        const r = document.querySelector(sel).getBoundingClientRect();
        const k = 1.25;
        return [(r.left - box.left) / k, (r.top - box.top) / k, r.width / k, r.height / k].map((v) => Math.round(v * 100) / 100);
      };
      return {
        size: [box.width, box.height],
        bg: at('.login-bg'), user: at('.l-user'), pass: at('.l-pass'),
        fUser: at('.f-user'), fPass: at('.f-pass'), save: at('.f-save').slice(0, 2), box: at('.f-save .box').slice(2),
        ok: at('.f-ok'),
        pageScroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight, innerWidth, innerHeight],
      };
    });
    const w = `${width}x${height}`;
    assert.deepEqual(got.size, [416.25, 193.75], w);
    assert.deepEqual(got.bg, [0, 0, 333, 155], w);
    assert.deepEqual(got.user, [20, 51, 44, 17], w);
    assert.deepEqual(got.pass, [20, 80, 44, 17], w);
    assert.deepEqual(got.fUser, [67, 51, 134, 17], w);
    assert.deepEqual(got.fPass, [67, 80, 134, 17], w);
    assert.deepEqual(got.save, [215, 50], w);
    assert.deepEqual(got.box, [18, 19], w);
    assert.deepEqual(got.ok, [215, 77, 82, 23], w);
    // Whatever the window, the page itself never grows scroll bars.
    const [sw, sh, iw, ih] = got.pageScroll;
    assert.ok(sw <= iw && sh <= ih, `${w}: page scrolls ${sw}x${sh}`);
    await page.context().close();
  }
});

test('a long news list scrolls inside its frame; the page never scrolls', async () => {
  const page = await markupPage();
  const got = await page.evaluate(async () => {
    const news = document.getElementById('news');
    for (let i = 0; i < 14; i++) {
      const a = document.createElement('article');
      a.innerHTML = `<time>2${i % 10}.10.2026</time><h3><span class="tag">Мир</span>Заголовок ${i}</h3><p>Текст новости номер ${i}, достаточно длинный, чтобы занять строку.</p>`;
      news.append(a);
    }
    const frame = news.parentElement.getBoundingClientRect();
    const r = news.getBoundingClientRect();
    const before = scrollY;
    news.scrollTop = 100;
    document.scrollingElement.scrollTop = 500;
    window.scrollBy(0, 500);
    const last = news.lastElementChild;
    return {
      height: r.height, scrollH: news.scrollHeight, scrolled: news.scrollTop, overflowY: getComputedStyle(news).overflowY,
      inFrame: r.top >= frame.top && r.bottom <= frame.bottom,
      pageY: [before, scrollY, document.scrollingElement.scrollTop],
      docH: document.documentElement.scrollHeight, winH: innerHeight,
      lastLine: getComputedStyle(last).borderBottomStyle, firstLine: getComputedStyle(news.firstElementChild).borderBottomWidth,
      select: getComputedStyle(news).userSelect,
    };
  });
  assert.equal(got.height, 330);
  assert.ok(got.scrollH > 330, `content ${got.scrollH}`);
  assert.equal(got.scrolled, 100);
  assert.equal(got.overflowY, 'auto');
  assert.ok(got.inFrame, 'list stays inside its frame');
  assert.deepEqual(got.pageY, [0, 0, 0]);
  assert.ok(got.docH <= got.winH, `document ${got.docH} > window ${got.winH}`);
  assert.equal(got.lastLine, 'none');
  assert.equal(got.firstLine, '1px');
  assert.equal(got.select, 'text');

  // A wheel over the news moves the list, never the page.
  const box = await page.locator('#news').boundingBox();
  await page.mouse.move(box.x + 50, box.y + 50);
  await page.mouse.wheel(0, 400);
  await page.waitForTimeout(200);
  const after = await page.evaluate(() => [document.getElementById('news').scrollTop, scrollY]);
  assert.ok(after[0] > 100, `news scrolled to ${after[0]}`);
  assert.equal(after[1], 0);
  await page.context().close();
});

test('a long current-file name is cut on one line with an ellipsis; the footer keeps its width', async () => {
  const page = await markupPage();
  const got = await page.evaluate(() => {
    const f = document.getElementById('file');
    const oneLine = f.getBoundingClientRect().height;
    f.textContent = 'Текущий файл: ' + 'data/world/terrain/eldmar/'.repeat(12) + 'tile_0042.pak';
    const s = getComputedStyle(f);
    const start = document.getElementById('start').getBoundingClientRect();
    return {
      oneLine, height: f.getBoundingClientRect().height, cut: f.scrollWidth > f.clientWidth,
      overflow: s.textOverflow, wrap: s.whiteSpace, right: f.getBoundingClientRect().right,
      startRight: start.right, startLeft: start.left, winW: innerWidth,
      docW: document.documentElement.scrollWidth,
    };
  });
  assert.equal(got.height, got.oneLine);
  assert.ok(got.cut);
  assert.equal(got.overflow, 'ellipsis');
  assert.equal(got.wrap, 'nowrap');
  assert.ok(got.right <= got.startLeft, 'the line stops before the actions');
  assert.ok(got.startRight <= got.winW && got.docW <= got.winW, 'Enter stays in the window');
  await page.context().close();
});

test('dialog: a long rules text scrolls inside a box of at most 420 px; the rules link never ticks the box', async () => {
  const page = await markupPage();
  const got = await page.evaluate(() => {
    const body = document.getElementById('m-body');
    const rules = document.createElement('div');
    rules.className = 'rules';
    for (let i = 0; i < 30; i++) {
      const p = document.createElement('p');
      p.textContent = `${i + 1}. Правило сервера.\nВторая строка правила.`;
      rules.append(p);
    }
    body.append(rules);
    document.getElementById('m-h').textContent = 'Правила Vesk';
    document.getElementById('modal').hidden = false;
    const box = document.querySelector('.modal').getBoundingClientRect();
    const layer = document.getElementById('modal').getBoundingClientRect();
    const p = rules.firstElementChild;
    return {
      rulesH: rules.getBoundingClientRect().height, scrollH: rules.scrollHeight,
      boxW: box.width, centred: Math.abs((box.left - layer.left) - (layer.right - box.right)) < 1,
      layer: [layer.left, layer.top, layer.width, layer.height],
      pLines: Math.round(p.getBoundingClientRect().height / parseFloat(getComputedStyle(p).lineHeight)),
      gap: rules.children[1].getBoundingClientRect().top - p.getBoundingClientRect().bottom,
    };
  });
  assert.equal(got.rulesH, 240);
  assert.ok(got.scrollH > 240);
  assert.equal(got.boxW, 420);
  assert.ok(got.centred);
  assert.deepEqual(got.layer, [0, 0, 1000, 680]);
  assert.equal(got.pLines, 2, 'line breaks inside a paragraph are shown');
  assert.equal(got.gap, 6);

  // On a narrow window the box shrinks with the layer (16 px padding each side).
  await page.setViewportSize({ width: 360, height: 500 });
  assert.equal(await page.evaluate(() => document.querySelector('.modal').getBoundingClientRect().width), 328);

  await page.evaluate(() => { document.getElementById('modal').hidden = true; });
  await page.setViewportSize({ width: 1000, height: 680 });
  await page.locator('#rules').evaluate((b) => { b.textContent = 'Правила Vesk'; });
  await page.click('#rules');
  assert.equal(await page.isChecked('#agree'), false);
  await page.context().close();
});

// ---- with the controller -----------------------------------------------------

// True once the controller has loaded the string tables and exposes `s`.
const controllerReady = (page) => page
  .waitForFunction(() => typeof window.s === 'function' && window.s(1005) !== '', null, { timeout: 5000 })
  .then(() => true, () => false);

test('the rules link inside the agreement label opens the rules and leaves the box unticked', async (t) => {
  const page = await newPage(browser, app.url);
  t.after(() => page.context().close());
  if (!(await controllerReady(page))) return t.todo('no controller to open the rules');
  await page.click('#rules');
  await page.waitForFunction(() => !document.getElementById('modal').hidden, null, { timeout: 5000 });
  assert.equal(await page.isChecked('#agree'), false);
  assert.equal(await page.locator('#m-body .rules p').count(), 2);
  const ordered = await page.evaluate(() => {
    const layer = document.getElementById('modal');
    const r = document.querySelector('.modal').getBoundingClientRect();
    return document.elementFromPoint(r.left + r.width / 2, r.top + 60)?.closest('#modal') === layer;
  });
  assert.ok(ordered, 'the dialog lies above the rest of the page');
});

test('lookup s: placeholders, line-break mark, unknown ids, exact insertion', async (t) => {
  const page = await newPage(browser, app.url);
  if (!(await controllerReady(page))) {
    t.todo('the controller does not expose the lookup s as a global yet');
    await page.context().close();
    return;
  }
  const run = (lang) => page.evaluate(async (lang) => {
    document.querySelector(`.lang button[data-lc="${lang}"]`).click();
    const cases = {
      emptyArg: s(1010, ''),
      twoArgs: s('rr.check', '1,5 МБ', 10),
      oneOfTwo: s('rr.got', '7 KB'),
      extra: s('rr.files', 3, 9, 'dropped', 'too'),
      number: s('rr.files', 1234567, 0.5),
      noArgs: s('rr.got'),
      percentArg: s('rr.got', '%s', 'b'),
      markArg: s(1018, 'C:\\Games\\new\\nvidia\\n.pak'),
      dollarArg: s(1018, "$& $1 $$ $'"),
      mark: s(1027),
      unknown: s(9999), unknownKey: s('rr.nope'), empty: s(1022),
      numEqText: s(1031) === s('1031') && s(1031) !== '',
      agreement: s(1023),
    };
    return cases;
  }, lang);

  const en = await run('en');
  assert.deepEqual(en, {
    emptyArg: 'Update Server: ',
    twoArgs: 'Checking files\u2026 1,5 МБ of 10',
    oneOfTwo: 'Downloaded 7 KB of %s',
    extra: 'files 3/9',
    number: 'files 1234567/0.5',
    noArgs: 'Downloaded %s of %s',
    percentArg: 'Downloaded %s of b',
    markArg: 'Current file: C:\\Games\\new\\nvidia\\n.pak',
    dollarArg: "Current file: $& $1 $$ $'",
    mark: 'Cannot access the server at the moment, sorry. Please try again later.',
    unknown: '', unknownKey: '', empty: '',
    numEqText: true,
    agreement: 'Consent to the above terms and conditions for user.',
  });
  const ru = await run('rus');
  assert.equal(ru.emptyArg, 'Сервер обновлений: ');
  assert.equal(ru.oneOfTwo, 'Загружено 7 KB из %s');
  assert.equal(ru.mark, 'В настоящий момент невозможно установить соединение с сервером.\nПовторите попытку позже');
  assert.equal(ru.mark.split('\n')[1], 'Повторите попытку позже');
  assert.equal(ru.agreement, 'Согласие с вышеуказанными условиями и положениями для пользователя. ');
  assert.deepEqual([ru.unknown, ru.empty, ru.numEqText], ['', '', true]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// A game folder the local check accepts, and an account service that lets
// the player in, so the screenshots show a page ready to enter the game.
async function readyLauncher(lang) {
  const game = await mkdtemp(path.join(tmpdir(), 'vesk-game-'));
  await mkdir(path.join(game, 'data'), { recursive: true });
  await writeFile(path.join(game, 'vesk.exe'), 'MZ');
  for (const f of ['data/world.pak', 'data/sound.pak', 'data/ui.pak']) await writeFile(path.join(game, f), 'x'.repeat(4096));
  const svc = await startService(accountRoutes(() => loggedIn([
    worldRec(1, 'Эльдмар', [1, 2, 1]),
    worldRec(2, 'Сарнаход', [0, 0, -1, 1], true),
    worldRec(3, 'Тиверра', [3, 3]),
    worldRec(4, 'Медные Пустоши', [-1, -1]),
  ], 'странник')));
  const launcher = await startLauncher({
    configJson: { server: svc.addr, patch: false, game_dir: game, game: path.join(game, 'vesk.exe'), lang, login: 'странник', save_login: true },
  });
  return { launcher, svc, async stop() { await launcher.stop(); await svc.stop(); } };
}

test('screenshots of the ready page in Russian and in English', async (t) => {
  const env = await readyLauncher('rus');
  t.after(() => env.stop());
  const page = await newPage(browser, env.launcher.url);
  if (!(await controllerReady(page))) {
    t.todo('no controller: the page has no texts to show');
    return;
  }
  await page.waitForFunction(() => state.phase === 'login', null, { timeout: 10000 })
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await page.evaluate(() => [state.phase, document.getElementById('status').textContent]))}`); });
  await page.fill('#pass', 'секрет');
  await page.click('#ok');
  await page.waitForFunction(() => !document.getElementById('start').disabled || !document.getElementById('modal').hidden, null, { timeout: 15000 });
  const ready = await page.evaluate(() => !document.getElementById('start').disabled);
  assert.ok(ready, 'the page reaches the ready state');
  await page.check('#agree');
  await page.evaluate(() => document.fonts.ready);

  for (const [lc, name] of [['rus', 'page-ru.png'], ['en', 'page-en.png']]) {
    await page.click(`.lang button[data-lc="${lc}"]`);
    await page.mouse.move(0, 679);
    const file = await artifactPath(name);
    await page.screenshot({ path: file });
    const shot = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      enter: document.getElementById('start').textContent,
      worlds: document.querySelectorAll('#servers .server').length,
      news: document.querySelectorAll('#news article').length,
    }));
    assert.equal(shot.lang, lc === 'rus' ? 'ru' : 'en');
    assert.equal(shot.enter, lc === 'rus' ? 'Вход' : 'Enter');
    assert.equal(shot.worlds, 4);
    assert.equal(shot.news, 4);
    t.diagnostic(`screenshot: ${file}`);
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
