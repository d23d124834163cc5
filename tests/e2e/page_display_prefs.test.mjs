// The page under the player's display preferences: forced colours (Windows
// high contrast, emulated in both system palettes) keep texts, controls, the
// chosen states and the bars' fill visible; with reduced motion asked for,
// nothing on the page moves but the figures. Screenshots go to the build folder.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { artifactPath } from './harness.mjs';
import { scriptedPage, sharedBrowser, waitDialog, waitPhase, worldRec } from './page_support.mjs';

const MiB = 1024 ** 2;
const browser = sharedBrowser();
after(() => browser.close());

const WORLDS = [worldRec(1, 'Aster', [0]), worldRec(2, 'Brisa', [1], true), worldRec(3, 'Corvin', [-1])];
const DOWNLOAD = { phase: 'download', file: 'data/a.pak', fileDone: MiB, fileSize: 2 * MiB, got: 3 * MiB, need: 4 * MiB, files: 2, filesOk: 0, sources: 1 };

// Logged in, the download held at 50 % of the file and 75 % in all.
async function downloading(t, media) {
  const { page } = await scriptedPage(t, await browser.get(), {
    api: { login: { ok: true, account: 'Tester', worlds: WORLDS }, progress: DOWNLOAD },
  });
  await page.emulateMedia(media);
  await waitPhase(page, 'login');
  await page.fill('#pass', 'secret');
  await page.press('#pass', 'Enter');
  await page.waitForFunction(() => document.getElementById('p-all').textContent === '75%');
  return page;
}

async function shot(t, page, name) {
  await page.mouse.move(0, 679);
  const file = await artifactPath(name);
  await page.screenshot({ path: file });
  t.diagnostic(`screenshot: ${file}`);
}

test('forced colours, dark and light palettes: bars filled in the highlight colour, chosen states marked, nothing dimmed', async (t) => {
  for (const scheme of ['dark', 'light']) {
    const page = await downloading(t, { forcedColors: 'active', colorScheme: scheme });
    const got = await page.evaluate(() => {
      const cs = (e) => getComputedStyle(typeof e === 'string' ? document.querySelector(e) : e);
      const highlight = (() => {
        const probe = document.createElement('i');
        probe.style.color = 'Highlight';
        document.body.append(probe);
        const c = getComputedStyle(probe).color;
        probe.remove();
        return c;
      })();
      return {
        fills: ['f-cur', 'f-all'].map((id) => {
          const f = document.getElementById(id);
          return [cs(f).backgroundColor === highlight, Math.round(f.getBoundingClientRect().width / f.parentElement.clientWidth * 100)];
        }),
        trackEdge: cs('.track').borderTopStyle,
        trackBack: cs('.track').backgroundColor !== highlight,
        pressedLang: cs('.lang [aria-pressed="true"]').backgroundColor === highlight,
        otherLang: cs('.lang [aria-pressed="false"]').backgroundColor === highlight,
        worlds: [...document.querySelectorAll('.server')].map((b) => [b.getAttribute('aria-checked'), cs(b).borderTopColor === highlight,
          cs(b).filter, cs(b).opacity]),
      };
    });
    assert.deepEqual(got, {
      fills: [[true, 50], [true, 75]], trackEdge: 'solid', trackBack: true, pressedLang: true, otherLang: false,
      worlds: [['false', false, 'none', '1'], ['true', true, 'none', '1'], ['false', false, 'none', '1']],
    }, scheme);
    await page.keyboard.press('Tab'); // to Change account: the picture shows a focus ring too
    await shot(t, page, `forced-colors-${scheme}.png`);
    if (scheme === 'dark') {
      await page.click('#rules');
      await waitDialog(page);
      await shot(t, page, 'forced-colors-dialog.png');
    }
    assert.deepEqual(page.errors, []);
  }
});

test('reduced motion: no animation or transition anywhere while the page updates and opens its dialog', async (t) => {
  const page = await downloading(t, { reducedMotion: 'reduce' });
  await page.click('#rules');
  await waitDialog(page);
  const moving = await page.evaluate(() => [
    ...document.getAnimations().map((a) => a.constructor.name),
    ...[...document.querySelectorAll('*')].filter((e) => {
      const s = getComputedStyle(e);
      return s.animationName !== 'none' || s.transitionDuration.split(',').some((d) => parseFloat(d) > 0) || s.scrollBehavior === 'smooth';
    }).map((e) => e.id || e.className),
  ]);
  assert.deepEqual(moving, []);
});
