// axe-core's WCAG 2.1 A and AA rules run inside a page of the tests. Each
// violation comes back as one line: rule, impact, element, what is wrong.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const AXE_SCRIPT = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const WCAG21_AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

export async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: AXE_SCRIPT });
  return page.evaluate(async (tags) => {
    const found = await window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] });
    return found.violations.flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}) at ${n.target.join(' ')}: ${v.help}`));
  }, WCAG21_AA);
}

// Fails with every violation listed; `where` names the page state.
export async function assertNoViolations(page, where) {
  assert.deepEqual(await axeViolations(page), [], `axe, ${where}`);
}
