// Another web site open in the player's browser must not drive the launcher:
// an image or a no-cors fetch carries no Origin, yet is refused; the
// launcher's own page keeps working.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { launcherPage, sharedBrowser, startService } from './page_support.mjs';

const browser = sharedBrowser();
after(() => browser.close());

test('a page of another loopback origin cannot start an update, save a language or start the game', async (t) => {
  const env = await launcherPage(await browser.get(), { config: { lang: 'rus', server: '127.0.0.1:1' } });
  t.after(() => env.stop());
  const api = new URL('api/', env.app.url).href;
  const configBefore = await readFile(path.join(env.app.dir, 'launcher.json'), 'utf8');

  const attack = `<!doctype html><body>
    <img src="${api}update"><img src="${api}lang">
    <script>
      window.sent = Promise.allSettled([
        fetch('${api}update', { mode: 'no-cors', method: 'POST', body: '{}' }),
        fetch('${api}lang', { mode: 'no-cors', method: 'POST', body: '{"lang":"en"}' }),
        fetch('${api}play', { mode: 'no-cors', method: 'POST', body: '{"world":1}' }),
        fetch('${api}window', { mode: 'no-cors', method: 'POST', body: '{"action":"close"}' }),
      ]);
    </script></body>`;
  const site = await startService({ '/': () => ({ headers: { 'Content-Type': 'text/html' }, text: attack }) });
  t.after(() => site.stop());

  const page = await env.page.context().newPage();
  const answers = [];
  const blocked = [];
  page.on('response', (r) => { if (r.url().startsWith(api)) answers.push(`${new URL(r.url()).pathname} ${r.status()}`); });
  // The browser keeps an image's JSON answer from the page (ORB): it had to arrive first.
  page.on('requestfailed', (r) => {
    if (r.url().startsWith(api) && r.failure()?.errorText === 'net::ERR_BLOCKED_BY_ORB') blocked.push(new URL(r.url()).pathname);
  });
  await page.goto(`http://${site.addr}/`, { waitUntil: 'load' });
  await page.evaluate(() => window.sent);
  await page.close();

  // Every request reached the launcher; each fetch was refused.
  for (const route of ['update', 'lang', 'play', 'window']) assert.ok(answers.includes(`/api/${route} 403`), `${route}: ${answers}`);
  assert.ok(answers.every((a) => a.endsWith(' 403')), `${answers}`);
  assert.deepEqual(blocked.sort(), ['/api/lang', '/api/update']);

  // Nothing changed: no run started, no language saved, the launcher still serves.
  const progress = await (await fetch(`${api}progress`)).json();
  assert.equal(progress.phase, '');
  assert.equal((await (await fetch(`${api}state`)).json()).lang, 'rus');
  assert.equal(await readFile(path.join(env.app.dir, 'launcher.json'), 'utf8'), configBefore);

  // The launcher's own page still does what it did.
  await env.page.click('.lang button[data-lc="en"]');
  await env.page.waitForFunction(async () => (await (await fetch('/api/state')).json()).lang === 'en');
  assert.match(await readFile(path.join(env.app.dir, 'launcher.json'), 'utf8'), /"lang": "en"/);
});
