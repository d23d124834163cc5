// Page controller of the Vesk Quorvane launcher. The host only answers
// requests under /api/; everything the player sees and every step of the flow
// is decided here. One classic script, loaded last, so every element exists.
'use strict';

// Words that the launcher table of strings.json lacks.
const UI = {
  rus: {
    news: 'Новости',
    server: 'Сервер',
    enter: 'Вход',
    ok: 'OK',
    cancel: 'Отмена',
    close: 'Закрыть',
    minimize: 'Свернуть',
    language: 'Язык',
    logIn: 'Вход',
    save: 'Сохранить',
    relog: 'Сменить учётную запись',
    channels: 'каналов',
    account: 'Учётная запись:',
    loads: ['Низко', 'Средне', 'Высоко', 'Полон', 'Проверка'],
    launching: 'Запуск игры…',
    noWorlds: 'Сервер не прислал миров.',
    logFile: 'Журнал лаунчера: ',
    channelForms: { one: 'канал', few: 'канала', many: 'каналов', other: 'канала' },
  },
  en: {
    news: 'News',
    server: 'Server',
    enter: 'Enter',
    ok: 'OK',
    cancel: 'Cancel',
    close: 'Close',
    minimize: 'Minimize',
    language: 'Language',
    logIn: 'Log in',
    save: 'Save',
    relog: 'Change account',
    channels: 'channels',
    account: 'Account:',
    loads: ['Low', 'Medium', 'High', 'Full', 'Maintenance'],
    launching: 'Starting the game…',
    noWorlds: 'The server sent no worlds.',
    logFile: "The launcher's log: ",
    channelForms: { one: 'channel', other: 'channels' },
  },
};

// Colour of a world's load word and lamp, by load index (4: no open channel).
const LOAD_COLOR = ['#95c27c', '#d9c25c', '#e0995a', '#e07a5f', '#7d7480'];

const NBSP = '\u00a0';

// Ids of the launcher texts (strings.json) the page shows in more than one place.
const TEXT = {
  serverLine: 1010, // "Update Server: %s"
  connectingUpdate: 1011,
  updateFailed: 1012,
  currentFile: 1018, // "Current file: %s"
  updateFailedNotice: 1019,
  rulesTitle: 1021,
  checkingConnection: 1031,
  notification: 1034,
};

// Page state, in one place; reset only by reloading the page.
const state = {
  lang: 'rus', // 'rus' or 'en'
  phase: 'boot', // boot, check, login, update, paused, ready, launch, error
  worlds: [],
  world: 0, // id of the chosen world
  account: '',
  status: { key: TEXT.checkingConnection, cls: '', args: [] }, // the status line, re-rendered on a language switch
  strings: { launcher: { rus: {}, en: {} }, entry: {} }, // strings.json
  news: [],
  rules: '',
  patch: false, // the host patches the client (else it only checks the local files)
  retry: null, // what the Retry button does
  loginBusy: false,
  limit: 0, // the player's download cap in bytes per second (0: none), as the host keeps it
  repairing: false, // the run being followed re-hashes every file
  pauseFocus: false, // Pause had the focus when pressed: it gets it back once it can take it
};

const $ = (id) => document.getElementById(id);
const has = (o, k) => o != null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k);
const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});
const text = (v) => (v == null ? '' : String(v));
// A number from a reply; anything else counts as 0.
const numeric = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const errText = (e) => (e && e.message ? e.message : text(e));

// Launcher text of `id` in the current language with "%s" filled left to right.
// Inserted arguments are never searched again, so a path holding "\n" or "%s"
// is shown exactly as given.
function s(id, ...args) {
  const table = has(state.strings, 'launcher') ? state.strings.launcher[state.lang] : null;
  const key = String(id);
  const raw = has(table, key) && typeof table[key] === 'string' ? table[key] : '';
  const pieces = raw.split('\\n').join('\n').split('%s');
  let out = pieces[0];
  for (let i = 1; i < pieces.length; i++) {
    out += (i <= args.length ? String(args[i - 1]) : '%s') + pieces[i];
  }
  return out;
}

const locale = () => (state.lang === 'rus' ? 'ru-RU' : 'en-US');

function ui(key) {
  const words = UI[state.lang] || UI.rus;
  return has(words, key) ? words[key] : '';
}

// Entry-table text of a numeric id; '' when absent or empty (callers fall back).
function entry(id) {
  if (typeof id !== 'number' && typeof id !== 'string') return '';
  const table = has(state.strings, 'entry') ? state.strings.entry : null;
  const key = String(id);
  return has(table, key) && typeof table[key] === 'string' ? table[key] : '';
}

function el(tag, cls, content) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (content !== undefined) node.textContent = content;
  return node;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// One request to the host. Without a body a GET, with one a POST of its JSON.
// The reply is JSON whatever the HTTP status; a transport failure or an
// unparsable reply rejects.
async function api(path, body) {
  const init = body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) };
  const res = await fetch('/api/' + path, init);
  return res.json();
}

// A page file; a non-2xx answer counts as a failed load.
async function pageFile(path, how) {
  const res = await fetch(path);
  if (!res.ok) throw new Error('HTTP ' + res.status);
  return how === 'text' ? res.text() : res.json();
}

function render() {
  document.documentElement.lang = state.lang === 'en' ? 'en' : 'ru';
  for (const node of document.querySelectorAll('[data-s]')) node.textContent = s(node.dataset.s);
  for (const node of document.querySelectorAll('[data-ui]')) node.textContent = text(ui(node.dataset.ui));
  $('save-t').textContent = state.lang === 'en' ? UI.en.save : entry(20809) || UI.rus.save;
  for (const b of document.querySelectorAll('.lang button')) {
    b.setAttribute('aria-pressed', b.dataset.lc === state.lang ? 'true' : 'false');
  }
  // Spoken names follow the page language, so a screen reader never reads one in the wrong voice.
  document.querySelector('.lang').setAttribute('aria-label', ui('language'));
  $('min').setAttribute('aria-label', ui('minimize'));
  $('close').setAttribute('aria-label', ui('close'));
  $('ok').setAttribute('aria-label', ui('logIn'));
  renderNews();
  renderWorlds();
  renderControls();
  showStatus();
}

// A news text in the current language, else the Russian one.
function newsText(t) {
  const o = obj(t);
  const mine = o[state.lang];
  return typeof mine === 'string' && mine !== '' ? mine : text(o.rus);
}

function renderNews() {
  const list = $('news');
  list.replaceChildren();
  for (const item of state.news) {
    const it = obj(item);
    const art = el('article');
    art.append(el('time', '', text(it.date)));
    const h = el('h3');
    if (it.tag != null) h.append(el('span', 'tag', newsText(it.tag)));
    h.append(newsText(it.title));
    art.append(h, el('p', '', newsText(it.text)));
    list.append(art);
  }
}

function openChannels(w) {
  const ch = obj(w).channels;
  return Array.isArray(ch) ? ch.filter((c) => obj(c).open === true) : [];
}

// Lowest load among the open channels, 4 when none is open. A load above 4
// has no word or colour of its own; it is shown as full.
function loadIndex(open) {
  if (open.length === 0) return 4;
  let i = Math.min(...open.map((c) => numeric(c.load)));
  if (!(i <= 4)) i = 3;
  return Math.max(0, Math.floor(i));
}

// "1 канал", "2 канала", "5 каналов": the noun in the form the language's plural
// rules pick for the number; the plain word where a form is missing.
function channelCount(n) {
  const form = new Intl.PluralRules(locale()).select(n);
  const forms = ui('channelForms');
  return n + ' ' + (has(forms, form) ? forms[form] : ui('channels'));
}

function renderWorlds() {
  $('who').textContent = state.account ? ui('account') + ' ' + state.account : '';
  const list = $('servers');
  const hadFocus = list.contains(document.activeElement);
  list.replaceChildren();
  for (const item of state.worlds) {
    const w = obj(item);
    const open = openChannels(w);
    const li = loadIndex(open);
    const b = el('button', 'server');
    b.type = 'button';
    b.setAttribute('role', 'radio');
    b.setAttribute('aria-checked', w.id === state.world ? 'true' : 'false');
    b.disabled = open.length === 0;
    b.dataset.w = text(w.id);
    const name = el('span', 'name', text(w.name));
    if (w.isNew === true) name.append(el('span', 'rec', s(1029)));
    const load = el('span', 'load');
    load.style.color = LOAD_COLOR[li];
    load.append(el('i'), ui('loads')[li]);
    b.append(name, el('span', 'meta', channelCount(open.length)), load);
    list.append(b);
  }
  // One stop for Tab in the group: the chosen world, else the first that can be chosen.
  const choices = [...list.querySelectorAll('.server:enabled')];
  const stop = choices.find((b) => b.getAttribute('aria-checked') === 'true') || choices[0];
  for (const b of list.children) b.tabIndex = b === stop ? 0 : -1;
  if (hadFocus && stop) stop.focus();
}

// Arrow keys move the choice to the next or previous world that can be chosen, round the ends.
const ARROW_STEPS = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };

function worldKey(e) {
  const step = ARROW_STEPS[e.key];
  const choices = [...$('servers').querySelectorAll('.server:enabled')];
  const at = choices.indexOf(e.target);
  if (!step || at < 0) return;
  e.preventDefault();
  const next = choices[(at + step + choices.length) % choices.length];
  state.world = Number(next.dataset.w);
  renderWorlds();
}

// The first new world with an open channel, else the first open one, else the first.
function firstWorld(list) {
  const isOpen = (w) => openChannels(w).length > 0;
  const w = obj(list.find((x) => obj(x).isNew === true && isOpen(x)) || list.find(isOpen) || list[0]);
  return typeof w.id === 'number' ? w.id : 0;
}

// `key`: a launcher id, a function (a computed line rebuilt in the current
// language from the numbers it captured), or a text shown as it is.
function setStatus(key, cls = '', ...args) {
  state.status = { key, cls, args };
  showStatus();
}

function showStatus() {
  const { key, cls, args } = state.status;
  const line = typeof key === 'number' ? s(key, ...args) : typeof key === 'function' ? key() : text(key);
  const node = $('status');
  node.textContent = line;
  node.className = 'status ' + cls;
}

// `file`: the file the first bar stands for, spoken with its percent.
function bars(cur, all, fail, file = '') {
  for (const [track, fill, pct, v, name] of [['t-cur', 'f-cur', 'p-cur', cur, text(file)], ['t-all', 'f-all', 'p-all', all, '']]) {
    const shown = Math.floor(v) + '%';
    $(fill).style.width = v + '%';
    $(fill).classList.toggle('fail', fail === true);
    $(pct).textContent = shown;
    $(track).setAttribute('aria-valuenow', String(Math.floor(v)));
    $(track).setAttribute('aria-valuetext', name !== '' ? name + ', ' + shown : shown);
  }
}

function fileLine(name) {
  $('file').textContent = text(name) !== '' ? s(TEXT.currentFile, name) : NBSP;
}

// Where the focus goes when the open dialog closes.
let focusBack = null;

// The page's one dialog. `body` is a text (one paragraph) or a list (the
// rules block); `buttons` a list of [label, action] pairs. While it is open
// the rest of the page is inert; on closing the focus returns to `back`.
function showModal(title, body, buttons, back = document.activeElement) {
  if ($('modal').hidden) focusBack = back;
  $('m-h').textContent = title;
  const box = $('m-body');
  box.replaceChildren();
  if (Array.isArray(body)) {
    const rules = el('div', 'rules');
    // A long rules text scrolls: the keyboard must reach it.
    rules.tabIndex = 0;
    for (const para of body) rules.append(el('p', '', text(para)));
    box.append(rules);
  } else {
    box.append(el('p', '', text(body)));
  }
  const row = $('m-row');
  row.replaceChildren();
  for (const [label, action] of buttons) {
    const b = el('button', 'lbtn small', label);
    b.type = 'button';
    b.addEventListener('click', action);
    row.append(b);
  }
  $('modal').hidden = false;
  for (const part of $('launcher').children) part.inert = part !== $('modal');
  if (row.firstElementChild) row.firstElementChild.focus();
}

function closeModal() {
  $('modal').hidden = true;
  for (const part of $('launcher').children) part.inert = false;
  const back = focusBack;
  focusBack = null;
  if (back && back.isConnected && !back.disabled && back.getClientRects().length > 0) back.focus();
}

// Tab and Shift+Tab go round the dialog's own controls.
function keepTabInModal(e) {
  const stops = [...$('modal').querySelectorAll('button, [tabindex="0"]')];
  if (stops.length === 0) return;
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (e.shiftKey ? document.activeElement === first : document.activeElement === last) {
    e.preventDefault();
    (e.shiftKey ? last : first).focus();
  }
}

function alertBox(msg, back) {
  showModal(s(TEXT.notification), msg, [[ui('ok'), closeModal]], back);
}

// A failed check's or update's dialog also says, below its own text, where
// the host keeps its log, for the player's report; nothing when it keeps none
// or the dialog has changed meanwhile.
async function noteLogFile() {
  const shown = $('m-body').firstElementChild;
  let r;
  try {
    r = obj(await api('log'));
  } catch {
    return;
  }
  if (r.ok !== true || text(r.file) === '' || $('modal').hidden || $('m-body').firstElementChild !== shown) return;
  $('m-body').append(el('p', '', ui('logFile') + text(r.file)));
}

function showRetry(action) {
  state.retry = action;
  $('retry').hidden = false;
}

async function boot() {
  state.phase = 'check';
  $('retry').hidden = true;
  $('start').disabled = true;
  bars(0, 0);
  $('file').textContent = NBSP;
  setStatus(TEXT.checkingConnection);
  await sleep(400);
  setStatus(TEXT.connectingUpdate);
  let r;
  try {
    r = obj(await api('ping'));
  } catch {
    r = { ok: false };
  }
  if (r.ok !== true) {
    state.phase = 'error';
    setStatus(1027, 'bad');
    showRetry(boot);
    return;
  }
  setStatus(TEXT.serverLine, '', text(r.server));
  state.phase = 'login';
  showLogin();
}

function showLogin() {
  $('login').hidden = false;
  $('worlds').hidden = true;
  ($('user').value !== '' ? $('pass') : $('user')).focus();
}

async function submitLogin() {
  if (state.phase !== 'login' || state.loginBusy) return;
  state.loginBusy = true;
  $('ok').disabled = true;
  setStatus(1009);
  let r;
  try {
    r = obj(await api('login', { login: $('user').value, password: $('pass').value, save: $('save').checked }));
  } catch {
    r = { ok: false, net: true };
  }
  $('ok').disabled = false;
  state.loginBusy = false;
  if (r.ok !== true) {
    // The login reply carries no address, so this is normally the bare label.
    setStatus(TEXT.serverLine, '', text(r.server));
    $('pass').value = '';
    alertBox(r.net === true ? s(1003) : entry(r.error) || text(r.message) || s(1002), $('pass'));
    return;
  }
  state.account = text(r.account);
  state.worlds = Array.isArray(r.worlds) ? r.worlds : [];
  if (state.worlds.length === 0) {
    alertBox(ui('noWorlds'), $('pass'));
    return;
  }
  state.world = firstWorld(state.worlds);
  $('pass').value = '';
  $('login').hidden = true;
  $('worlds').hidden = false;
  renderWorlds();
  // The form the focus was in is gone: the next thing to do is the world.
  $('servers').querySelector('[tabindex="0"]')?.focus();
  if (state.patch) await runUpdate();
  else await checkFiles();
}

// Paragraphs of the rules text: split at every run of blank lines, trimmed.
function paragraphs(t) {
  return t.split(/\n\s*\n/).map((p) => p.trim()).filter((p) => p !== '');
}

// Patching off: the host lists the local files and the page plays the list
// back, at most 121 display steps whatever the client's size.
async function checkFiles() {
  state.phase = 'update';
  $('start').disabled = true;
  $('retry').hidden = true;
  setStatus(1036);
  let r;
  try {
    r = obj(await api('check'));
  } catch (e) {
    r = { ok: false, message: errText(e) };
  }
  if (r.ok !== true) {
    state.phase = 'error';
    bars(100, 0, true);
    setStatus(TEXT.updateFailedNotice, 'bad');
    showRetry(checkFiles);
    alertBox(s(TEXT.updateFailed) + '\n' + text(r.message), $('retry'));
    noteLogFile();
    return;
  }
  const files = Array.isArray(r.files) ? r.files : [];
  const total = Math.max(numeric(r.total), 1);
  const step = Math.max(Math.ceil(files.length / 120), 1);
  let sum = 0;
  for (let i = 0; i < files.length; i++) {
    const f = obj(files[i]);
    sum += numeric(f.size);
    if (i % step === 0 || i === files.length - 1) {
      $('file').textContent = s(TEXT.currentFile, text(f.name));
      bars(100, (sum / total) * 100, false, f.name);
      await sleep(12);
      if (state.phase !== 'update') return;
    }
  }
  ready();
}

function ready() {
  $('file').textContent = NBSP;
  bars(100, 100);
  state.phase = 'ready';
  setStatus(1037, 'ok');
  $('start').disabled = false;
  renderControls();
  // Pause has gone from under the keyboard: Enter is what comes next.
  if (document.activeElement === document.body) $('start').focus();
}

function failUpdate(cur, all, detail, again) {
  state.phase = 'error';
  renderControls();
  setStatus(TEXT.updateFailedNotice, 'bad');
  bars(cur, all, true);
  showRetry(again);
  alertBox(s(TEXT.updateFailed) + '\n' + text(detail), $('retry'));
  noteLogFile();
}

// Patching on: start a run (`route` "repair" re-hashes every file) and follow
// it, one progress request in flight and 150 ms after each reply, until the
// host reports "done", "error" or "paused". Resuming is starting again.
async function runUpdate(route = 'update') {
  state.phase = 'update';
  state.repairing = route === 'repair';
  $('start').disabled = true;
  $('retry').hidden = true;
  renderControls();
  bars(0, 0);
  setStatus(TEXT.connectingUpdate);
  try {
    await api(route, {});
  } catch (e) {
    // Without the run's start there is nothing to follow: offer Retry.
    failUpdate(100, 0, errText(e), runUpdate);
    return;
  }
  for (;;) {
    await sleep(150);
    let p;
    try {
      p = obj(await api('progress'));
    } catch {
      continue;
    }
    const fileDone = numeric(p.fileDone);
    const fileSize = numeric(p.fileSize);
    const total = numeric(p.total);
    const got = numeric(p.got);
    const need = numeric(p.need);
    switch (p.phase) {
      case 'manifest':
        setStatus(TEXT.connectingUpdate);
        break;
      case 'check': {
        let checked = numeric(p.done) + (fileDone < fileSize ? fileDone : 0);
        if (checked > total) checked = total;
        setStatus(() => s(state.repairing ? 'rr.recheck' : 'rr.check', bytes(checked), bytes(total)));
        fileLine(p.file);
        bars(fileSize === 0 ? 100 : (fileDone / fileSize) * 100, total === 0 ? 0 : (checked / total) * 100, false, p.file);
        break;
      }
      case 'download':
        setStatus(() => downloadLine(p));
        fileLine(p.file);
        bars(
          fileSize === 0 ? 0 : Math.min(fileDone / fileSize, 1) * 100,
          need === 0 ? 0 : Math.min(got / need, 1) * 100,
          false,
          p.file,
        );
        break;
      case 'error': {
        const x = need !== 0 ? (got / need) * 100 : total !== 0 ? (numeric(p.done) / total) * 100 : 0;
        // A refusal for want of disk space carries its figures: said in the page's units and language.
        const detail = numeric(p.diskNeed) > 0 ? s('rr.nospace', bytes(p.diskNeed), bytes(p.diskFree)) : p.error;
        failUpdate(100, x, detail, runUpdate);
        return;
      }
      case 'paused':
        showPaused(got, need);
        return;
      case 'done':
        ready();
        return;
      default:
        // A patcher that has not started its run yet reports "".
        break;
    }
  }
}

// The run stopped at the player's word: its files stay for the resume; the
// bars keep where they were, Enter stays off.
function showPaused(got, need) {
  state.phase = 'paused';
  $('file').textContent = NBSP;
  setStatus(() => s('rr.paused', bytes(got), bytes(need)));
  renderControls();
}

// Caps offered besides none, in bytes per second.
const LIMITS = [512 * 1024, 1024 ** 2, 2 * 1024 ** 2, 5 * 1024 ** 2, 10 * 1024 ** 2];

// The row of update controls: the cap whenever the page patches and the flow
// is past the login, Pause / Resume while a run is followed or paused, Repair
// once the client is ready.
function renderControls() {
  const live = state.phase === 'update' || state.phase === 'paused';
  $('ctl').hidden = !state.patch || !(live || state.phase === 'ready');
  const pause = $('pause');
  pause.hidden = !live;
  pause.disabled = false;
  if (state.pauseFocus) {
    state.pauseFocus = false;
    if (live) pause.focus();
  }
  pause.textContent = s(state.phase === 'paused' ? 'rr.resume' : 'rr.pause');
  $('repair').hidden = state.phase !== 'ready';
  const sel = $('limit');
  sel.setAttribute('aria-label', s('rr.limit'));
  sel.title = s('rr.limit');
  const values = LIMITS.includes(state.limit) || state.limit === 0 ? [0, ...LIMITS] : [0, ...LIMITS, state.limit].sort((a, b) => a - b);
  sel.replaceChildren(...values.map((v) => {
    const o = el('option', '', v === 0 ? s('rr.nolimit') : s('rr.speed', bytes(v)));
    o.value = String(v);
    return o;
  }));
  sel.value = String(state.limit);
}

async function pauseClicked() {
  if (state.phase === 'paused') {
    await runUpdate('update');
    return;
  }
  if (state.phase !== 'update') return;
  // The host answers once the run has stopped; the progress loop then sees "paused".
  state.pauseFocus = document.activeElement === $('pause');
  $('pause').disabled = true;
  await api('pause', {}).catch(() => {});
}

async function limitChosen() {
  const want = Number($('limit').value);
  let r;
  try {
    r = obj(await api('limit', { limit: want }));
  } catch {
    r = {};
  }
  if (typeof r.limit === 'number') state.limit = r.limit;
  renderControls();
}

const numberFormats = new Map();

// v with exactly d fraction digits in the page language's number format,
// the last digit rounded half away from zero.
function num(v, d) {
  const key = locale() + d;
  let f = numberFormats.get(key);
  if (!f) {
    f = new Intl.NumberFormat(locale(), { minimumFractionDigits: d, maximumFractionDigits: d, roundingMode: 'halfExpand' });
    numberFormats.set(key, f);
  }
  return f.format(v);
}

function bytes(n) {
  const units = s('rr.units').split(',');
  let v = Math.max(numeric(n), 0);
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  return num(v, u < 2 || v >= 100 ? 0 : 1) + NBSP + units[u];
}

function duration(sec) {
  const [h, m, sWord] = s('rr.time').split(',');
  const t = Math.max(Math.round(numeric(sec)), 0);
  if (t >= 3600) return Math.floor(t / 3600) + NBSP + h + ' ' + Math.floor((t % 3600) / 60) + NBSP + m;
  if (t >= 60) return Math.floor(t / 60) + NBSP + m + ' ' + (t % 60) + NBSP + sWord;
  return t + NBSP + sWord;
}

function downloadLine(p) {
  const pieces = [s('rr.got', bytes(p.got), bytes(p.need))];
  if (numeric(p.speed) > 0) pieces.push(s('rr.speed', bytes(p.speed)));
  if (typeof p.eta === 'number' && p.eta >= 0) pieces.push(s('rr.eta', duration(p.eta)));
  pieces.push(s('rr.files', numeric(p.filesOk), numeric(p.files)));
  if (numeric(p.sources) > 0) pieces.push(s('rr.sources', numeric(p.sources)));
  // Compressed chunks: the bytes that crossed the network beside the bytes made ready.
  if (numeric(p.wire) > 0) pieces.push(s('rr.wire', bytes(p.wire)));
  return pieces.join(' · ');
}

async function enterGame() {
  if (!$('agree').checked) {
    alertBox(s(1038));
    return;
  }
  state.phase = 'launch';
  $('start').disabled = true;
  setStatus(1035);
  $('file').textContent = ui('launching');
  let r;
  try {
    r = obj(await api('play', { world: state.world }));
  } catch (e) {
    r = { ok: false, message: errText(e) };
  }
  if (r.ok !== true) {
    state.phase = 'ready';
    $('start').disabled = false;
    setStatus(TEXT.updateFailed, 'bad');
    alertBox(entry(r.error) || text(r.message) || s(TEXT.updateFailed));
  }
  // On success the host starts the game and closes the launcher itself.
}

// Sent without waiting: the host may be closing the window as it answers.
function windowAction(action) {
  api('window', { action }).catch(() => {});
}

function closeClicked() {
  if (state.phase !== 'update') {
    windowAction('close');
    return;
  }
  showModal(s(TEXT.notification), s(state.patch ? 1032 : 1033), [
    [ui('ok'), () => windowAction('close')],
    [ui('cancel'), closeModal],
  ]);
}

function relogin() {
  if (state.phase === 'update') return;
  state.account = '';
  state.worlds = [];
  $('start').disabled = true;
  bars(0, 0);
  state.phase = 'login';
  renderControls();
  setStatus(1030);
  showLogin();
}

function attachHandlers() {
  $('login').addEventListener('submit', (e) => {
    e.preventDefault();
    submitLogin();
  });
  $('relog').addEventListener('click', relogin);
  $('servers').addEventListener('click', (e) => {
    const b = e.target instanceof Element ? e.target.closest('.server') : null;
    if (!b || b.disabled || !$('servers').contains(b)) return;
    state.world = Number(b.dataset.w);
    renderWorlds();
  });
  $('servers').addEventListener('keydown', worldKey);
  $('rules').addEventListener('click', (e) => {
    // The link sits inside the agreement label: opening the rules must not tick the box.
    e.preventDefault();
    showModal(s(TEXT.rulesTitle), paragraphs(state.rules), [[ui('close'), closeModal]]);
  });
  for (const b of document.querySelectorAll('.lang button')) {
    b.addEventListener('click', () => {
      state.lang = b.dataset.lc;
      api('lang', { lang: state.lang }).catch(() => {});
      render();
    });
  }
  document.addEventListener('keydown', (e) => {
    if ($('modal').hidden) return;
    if (e.key === 'Escape') closeModal();
    else if (e.key === 'Tab') keepTabInModal(e);
  });
  $('retry').addEventListener('click', () => {
    if (state.retry) state.retry();
  });
  $('start').addEventListener('click', enterGame);
  $('pause').addEventListener('click', pauseClicked);
  $('repair').addEventListener('click', () => {
    if (state.phase === 'ready') runUpdate('repair');
  });
  $('limit').addEventListener('change', limitChosen);
  $('close').addEventListener('click', closeClicked);
  $('min').addEventListener('click', () => windowAction('minimize'));
}

// The launcher's own update: followed while it downloads and restarts; its
// outcome, if any, is said once the page has booted.
async function followSelfUpdate() {
  for (;;) {
    let u;
    try {
      u = obj(await api('self-update'));
    } catch {
      return;
    }
    const phase = text(u.phase);
    if (phase === 'downloading') setStatus(() => s('rr.selfget', bytes(numeric(u.done)), bytes(numeric(u.total))));
    else if (phase === 'restarting') setStatus(() => s('rr.selfrestart'));
    else if (phase !== 'checking') return u;
    await sleep(300);
  }
}

function saySelfUpdate(u) {
  const v = text(obj(u).version);
  const line = { updated: 'rr.selfnew', reverted: 'rr.selfback', package: 'rr.selfpkg', failed: 'rr.selffail' }[text(obj(u).phase)];
  const bad = line === 'rr.selfback' || line === 'rr.selffail';
  if (line) setStatus(() => s(line, line === 'rr.selffail' ? text(u.message) : v), bad ? 'bad' : '');
}

async function startup() {
  const [host, strings, news, rules, cap] = await Promise.allSettled([
    api('state'),
    pageFile('strings.json', 'json'),
    pageFile('news.json', 'json'),
    pageFile('rules.txt', 'text'),
    api('limit'),
  ]);
  // Without the host's state or the string tables the page cannot say anything.
  if (host.status !== 'fulfilled' || strings.status !== 'fulfilled') return;
  if (!strings.value || typeof strings.value !== 'object') return;
  const st = obj(host.value);
  state.strings = strings.value;
  state.news = news.status === 'fulfilled' && Array.isArray(news.value) ? news.value : [];
  state.rules = rules.status === 'fulfilled' ? rules.value : '';
  // The link and the dialog carry the product's name, not the table's.
  if (!has(state.strings, 'launcher') || typeof state.strings.launcher !== 'object') state.strings.launcher = {};
  for (const [lang, title] of [['rus', 'Правила Vesk'], ['en', 'Vesk Rules']]) {
    if (!has(state.strings.launcher, lang) || typeof state.strings.launcher[lang] !== 'object') state.strings.launcher[lang] = {};
    state.strings.launcher[lang][String(TEXT.rulesTitle)] = title;
  }
  state.lang = st.lang === 'en' ? 'en' : 'rus';
  state.patch = st.patch === true;
  state.limit = cap.status === 'fulfilled' ? Math.max(numeric(obj(cap.value).limit), 0) : 0;
  $('user').value = typeof st.login === 'string' ? st.login : '';
  $('save').checked = st.save === true;
  render();
  const self = await followSelfUpdate();
  await boot();
  if (state.phase === 'login') saySelfUpdate(self);
  const auto = text(st.test_login);
  if (auto !== '' && state.phase === 'login') {
    const colon = auto.indexOf(':');
    $('user').value = colon < 0 ? auto : auto.slice(0, colon);
    $('pass').value = colon < 0 ? '' : auto.slice(colon + 1);
    $('login').requestSubmit();
  }
}

attachHandlers();
startup();
