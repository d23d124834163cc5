// The page's data files and pictures as they are carried in ui/: formats the
// WebView and the nine-slice borders rely on, and the string tables' shape.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { SOURCE_DIR } from './harness.mjs';

const ui = (name) => path.join(SOURCE_DIR, 'ui', name);

// Reads width, height and the format facts of a PNG or JPEG file.
function pictureInfo(buf) {
  if (buf.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) {
    assert.equal(buf.toString('latin1', 12, 16), 'IHDR');
    return {
      kind: 'png', width: buf.readUInt32BE(16), height: buf.readUInt32BE(20),
      depth: buf[24], colorType: buf[25], interlace: buf[28],
    };
  }
  assert.ok(buf[0] === 0xff && buf[1] === 0xd8, 'neither PNG nor JPEG');
  const frames = [];
  let size;
  for (let i = 2; i + 4 <= buf.length;) {
    if (buf[i] !== 0xff) throw new Error(`JPEG: no marker at ${i}`);
    const m = buf[i + 1];
    if (m === 0xd9 || m === 0xda) break; // end or start of scan data
    const len = buf.readUInt16BE(i + 2);
    if (m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc) {
      frames.push(m);
      size = { height: buf.readUInt16BE(i + 5), width: buf.readUInt16BE(i + 7) };
    }
    i += 2 + len;
  }
  return { kind: 'jpeg', frames, ...size };
}

test('pictures have their exact sizes: PNG 8-bit RGBA non-interlaced, JPEG baseline', async () => {
  const want = {
    'bg.jpg': [1024, 768], 'panel.png': [318, 192], 'win.png': [178, 166],
    'btn0.png': [124, 27], 'btn1.png': [124, 27], 'login_panel.png': [333, 155],
    'login_ok.png': [82, 23], 'check.png': [18, 19], 'check2.png': [18, 19], 'login_btn.png': [65, 20],
  };
  for (const [name, [w, h]] of Object.entries(want)) {
    const info = pictureInfo(await readFile(ui(`img/${name}`)));
    assert.deepEqual([info.width, info.height], [w, h], name);
    if (name.endsWith('.png')) {
      assert.equal(info.kind, 'png', name);
      assert.deepEqual([info.depth, info.colorType, info.interlace], [8, 6, 0], `${name}: depth, RGBA, interlace`);
    } else {
      assert.equal(info.kind, 'jpeg', name);
      assert.deepEqual(info.frames, [0xc0], `${name}: one baseline frame`);
    }
  }
});

// JSON.parse puts integer-like keys first in numeric order; the file's own
// order is read by making every key non-numeric first.
const orderedParse = (text) => JSON.parse(text.replace(/"(\d+)"(\s*):/g, '"#$1"$2:'));
const keysOf = (obj) => Object.keys(obj).map((k) => k.replace(/^#/, ''));
const range = (a, b) => Array.from({ length: b - a + 1 }, (_, i) => String(a + i));

test('strings.json: two tables, keys and their order, the texts that must stay exact', async () => {
  const text = await readFile(ui('strings.json'), 'utf8');
  const raw = orderedParse(text);
  assert.deepEqual(keysOf(raw), ['launcher', 'entry']);
  assert.deepEqual(keysOf(raw.launcher), ['rus', 'en']);

  const rr = ['user', 'pass', 'check', 'got', 'speed', 'eta', 'files', 'sources', 'wire', 'units', 'time',
    'pause', 'resume', 'paused', 'limit', 'nolimit', 'repair', 'recheck', 'nospace',
    'selfget', 'selfrestart', 'selfnew', 'selfback', 'selfpkg', 'selffail'].map((k) => `rr.${k}`);
  const launcherKeys = [...range(1001, 1039), ...rr];
  assert.equal(launcherKeys.length, 64);
  assert.deepEqual(keysOf(raw.launcher.rus), launcherKeys, 'rus key order');
  assert.deepEqual(keysOf(raw.launcher.en), launcherKeys, 'en key order');

  const entryKeys = [
    ...range(10011, 10018), ...range(10031, 10035), ...range(20727, 20737),
    '10000', '10002', '10006', '10007', '10009', '10010', '20608', '20609', ...range(20614, 20627),
    '20808', ...range(20813, 20827), '20844', ...range(20752, 20754),
    '27012', '27013', '30000', '30001', '37026', '37057', '33091', '21005', '31800', '20002', '20667',
    '34042', '20664', '10004', '20809',
  ];
  assert.equal(entryKeys.length, 81);
  assert.deepEqual(keysOf(raw.entry), entryKeys, 'entry key order');

  const { launcher: { rus, en }, entry } = JSON.parse(text);
  for (const k of launcherKeys) {
    assert.equal(typeof rus[k], 'string', `rus ${k}`);
    assert.equal(typeof en[k], 'string', `en ${k}`);
    // Both languages fill the same number of arguments.
    assert.equal(rus[k].split('%s').length, en[k].split('%s').length, `placeholders of ${k}`);
    assert.equal(k === '1022', rus[k] === '' && en[k] === '', `only 1022 is empty (${k})`);
  }
  for (const k of entryKeys) assert.ok(typeof entry[k] === 'string' && entry[k] !== '', `entry ${k}`);

  const exact = [
    [rus, '1023', 'Согласие с вышеуказанными условиями и положениями для пользователя. '],
    [en, '1023', 'Consent to the above terms and conditions for user.'],
    [rus, '1027', 'В настоящий момент невозможно установить соединение с сервером.\\nПовторите попытку позже'],
    [en, '1027', 'Cannot access the server at the moment, sorry. Please try again later.'],
    [rus, '1010', 'Сервер обновлений: %s'], [en, '1010', 'Update Server: %s'],
    [rus, '1021', 'Правила Брево'], [en, '1021', 'Brevo Rules'],
    [rus, '1015', rus['1028']], [rus, '1016', rus['1025']], [en, '1015', en['1028']], [en, '1016', en['1025']],
    [rus, 'rr.check', 'Проверка файлов\u2026 %s из %s'], [en, 'rr.check', 'Checking files\u2026 %s of %s'],
    [rus, 'rr.units', 'Б,КБ,МБ,ГБ,ТБ'], [en, 'rr.units', 'B,KB,MB,GB,TB'],
    [rus, 'rr.time', 'ч,мин,с'], [en, 'rr.time', 'h,min,s'],
    [entry, '10002', 'Неверный логин или пароль.'], [entry, '10009', 'Введите имя учетной записи.'],
    [entry, '10010', 'Введите пароль.'], [entry, '20809', 'Сохранить'],
    [entry, '31800', 'Неверная учетная запись.'], [entry, '20002', 'Подключение к серверу невозможно.'],
    [entry, '20664', 'Сервер заполнен.'], [entry, '34042', 'Канал закрыт.'],
  ];
  for (const [table, k, want] of exact) assert.equal(table[k], want, k);
  // Only the Russian 1027 carries the two-character line-break mark; no text
  // carries a real line break except the two entry rows that the client has.
  for (const k of launcherKeys) {
    assert.equal(rus[k].includes('\\n'), k === '1027', `mark in rus ${k}`);
    assert.ok(!en[k].includes('\\n') && !/[\r\n]/.test(rus[k] + en[k]), `line breaks in ${k}`);
  }
  assert.match(entry['10006'], /^[^\r]+\n[^\r]+$/);
  assert.match(entry['20627'], /^.+\r\n.+$/s);
  assert.match(entry['20624'], /%d/);
  assert.match(entry['21005'], /%d/);
});

test('news.json holds four items, newest first, tagged, in both languages', async () => {
  const news = JSON.parse(await readFile(ui('news.json'), 'utf8'));
  assert.deepEqual(news.map((n) => n.date), ['26.10.2026', '25.10.2026', '24.10.2026', '22.10.2026']);
  for (const item of news) {
    for (const field of ['tag', 'title', 'text']) {
      for (const lc of ['rus', 'en']) {
        assert.ok(typeof item[field]?.[lc] === 'string' && item[field][lc].trim(), `${item.date} ${field}.${lc}`);
      }
    }
  }
});

test('rules.txt is the two-paragraph placeholder for the operator', async () => {
  const text = await readFile(ui('rules.txt'), 'utf8');
  const paras = text.split(/\n\s*\n/).map((p) => p.trim()).filter(Boolean);
  assert.equal(paras.length, 2);
  assert.equal(paras[0], 'Правила сервера Vesk Quorvane.');
  assert.match(paras[1], /ui\/rules\.txt/);
});
