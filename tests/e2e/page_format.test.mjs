// Number, size and duration formatting of the page, in both languages, run
// inside Chromium against the page as the launcher serves it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { freePort, launcherPage, sharedBrowser } from './page_support.mjs';

const MiB = 1024 ** 2;
const TiB = 1024 ** 4;
const N = '\u00a0';

let env;
const browser = sharedBrowser();
before(async () => {
  // Nothing answers at the server address: the page only needs to be loaded.
  env = await launcherPage(await browser.get(), { config: { server: `127.0.0.1:${await freePort()}` } });
  await env.page.waitForFunction(() => state.phase === 'error');
});
after(async () => { await env?.stop(); await browser.close(); });

// Calls the page's function `fn` once per argument list, in language `lang`.
const inPage = (lang, fn, args) => env.page.evaluate(
  ([l, name, a]) => { state.lang = l; return a.map((x) => window[name](...x)); },
  [lang, fn, args],
);

test('bytes: examples in English and Russian', async () => {
  const cases = [
    // value, English, Russian
    [0, `0${N}B`, `0${N}Б`],
    [1023, `1,023${N}B`, `1${N}023${N}Б`],
    [1024, `1${N}KB`, `1${N}КБ`],
    [1536, `2${N}KB`, `2${N}КБ`],
    [1.5 * MiB, `1.5${N}MB`, `1,5${N}МБ`],
    [100 * MiB, `100${N}MB`, `100${N}МБ`],
    [99.96 * MiB, `100.0${N}MB`, `100,0${N}МБ`],
    [1024 * TiB, `1,024${N}TB`, `1${N}024${N}ТБ`],
    [5 * 1024 ** 3 + 512 * MiB, `5.5${N}GB`, `5,5${N}ГБ`],
    [undefined, `0${N}B`, `0${N}Б`],
    [-5, `0${N}B`, `0${N}Б`],
  ];
  const args = cases.map(([v]) => [v]);
  assert.deepEqual(await inPage('en', 'bytes', args), cases.map((c) => c[1]));
  assert.deepEqual(await inPage('rus', 'bytes', args), cases.map((c) => c[2]));
});

test('duration: examples in English and Russian', async () => {
  const cases = [
    [59.5, `1${N}min 0${N}s`, `1${N}мин 0${N}с`],
    [3599, `59${N}min 59${N}s`, `59${N}мин 59${N}с`],
    [3600, `1${N}h 0${N}min`, `1${N}ч 0${N}мин`],
    [90061, `25${N}h 1${N}min`, `25${N}ч 1${N}мин`],
    [59.4, `59${N}s`, `59${N}с`],
    [0, `0${N}s`, `0${N}с`],
    [-3, `0${N}s`, `0${N}с`],
    [360000, `100${N}h 0${N}min`, `100${N}ч 0${N}мин`],
  ];
  const args = cases.map(([v]) => [v]);
  assert.deepEqual(await inPage('en', 'duration', args), cases.map((c) => c[1]));
  assert.deepEqual(await inPage('rus', 'duration', args), cases.map((c) => c[2]));
});

test('num: grouping, fraction mark and rounding half away from zero', async () => {
  const cases = [
    [[1234567.891, 2], '1,234,567.89', `1${N}234${N}567,89`],
    [[1234, 0], '1,234', `1${N}234`],
    [[0.125, 2], '0.13', '0,13'],
    [[-0.125, 2], '-0.13', '-0,13'],
    [[2.5, 0], '3', '3'],
    [[-2.5, 0], '-3', '-3'],
    [[7, 1], '7.0', '7,0'],
  ];
  const args = cases.map(([a]) => a);
  assert.deepEqual(await inPage('en', 'num', args), cases.map((c) => c[1]));
  assert.deepEqual(await inPage('rus', 'num', args), cases.map((c) => c[2]));
});

test('channelCount: the noun agrees with the number in each language', async () => {
  const cases = [
    // open channels, English, Russian
    [0, '0 channels', '0 каналов'],
    [1, '1 channel', '1 канал'],
    [2, '2 channels', '2 канала'],
    [4, '4 channels', '4 канала'],
    [5, '5 channels', '5 каналов'],
    [11, '11 channels', '11 каналов'],
    [12, '12 channels', '12 каналов'],
    [21, '21 channels', '21 канал'],
    [22, '22 channels', '22 канала'],
    [111, '111 channels', '111 каналов'],
  ];
  const args = cases.map(([n]) => [n]);
  assert.deepEqual(await inPage('en', 'channelCount', args), cases.map((c) => c[1]));
  assert.deepEqual(await inPage('rus', 'channelCount', args), cases.map((c) => c[2]));
});

test('downloadLine: optional pieces', async () => {
  const bare = { got: 0, need: 1024, speed: 0, eta: -1, files: 3, filesOk: 0, sources: 0 };
  const full = { got: 1.5 * MiB, need: 100 * MiB, speed: 2 * MiB, eta: 75, files: 12, filesOk: 4, sources: 3 };
  const lines = await inPage('en', 'downloadLine', [[bare], [{ ...bare, eta: 0 }], [full]]);
  assert.deepEqual(lines, [
    `Downloaded 0${N}B of 1${N}KB · files 0/3`,
    `Downloaded 0${N}B of 1${N}KB · 0${N}s left · files 0/3`,
    `Downloaded 1.5${N}MB of 100${N}MB · 2.0${N}MB/s · 1${N}min 15${N}s left · files 4/12 · sources: 3`,
  ]);
  const [ru] = await inPage('rus', 'downloadLine', [[full]]);
  assert.equal(ru, `Загружено 1,5${N}МБ из 100${N}МБ · 2,0${N}МБ/с · осталось 1${N}мин 15${N}с · файлов 4/12 · источников: 3`);
});
