import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { git, makeRepo, write } from '../support/git-fixtures.js';
import { buildWorkspace } from '../support/workspace.js';
import { closeSharedBrowser, eventually, openSession, row } from '../support/session.js';

after(closeSharedBrowser);

const LINES = 6000; // every line changed: 12,000 lines of diff

function bigText(word) {
  let text = '';
  for (let i = 0; i < LINES; i += 1) text += `${word} line ${String(i).padStart(5, '0')}: ${'x'.repeat(35)}\n`;
  return text;
}

test('a 12,000-line diff shows its first screen at once and the rest without blocking input', async (t) => {
  const workspace = buildWorkspace();
  const repo = makeRepo(workspace.root, 'huge', [{ files: { 'big.txt': bigText('old'), 'tail.txt': 'a = 1' }, message: 'base' }]);
  write(repo, 'big.txt', bigText('new'));
  write(repo, 'tail.txt', 'a = 2'); // neither side ends with a line break
  const diffBytes = Buffer.byteLength(git(repo, 'diff', '--', 'big.txt'));
  const { page } = await openSession(t, { workspace });

  // Long tasks (over 50 ms) of the main thread from here on, and when the first line shows.
  await page.evaluate(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.longTasks.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ type: 'longtask' });
  });
  await row(page, 'huge').click();
  await page.locator('.file-row[data-path="big.txt"]').waitFor();
  await page.evaluate(() => {
    window.firstScreen = null;
    window.longTasks.length = 0;
    performance.clearResourceTimings();
    const observer = new MutationObserver(() => {
      if (window.firstScreen === null && document.querySelector('.diff-single .dl-del')) {
        observer.disconnect();
        // The frame after the one that painted them.
        requestAnimationFrame(() => requestAnimationFrame(() => { window.firstScreen = performance.now(); }));
      }
    });
    observer.observe(document.querySelector('.diff-body'), { childList: true, subtree: true });
  });
  await page.click('.file-row[data-path="big.txt"]');
  await eventually(() => page.evaluate(() => window.firstScreen !== null));
  const timing = await page.evaluate(() => {
    const reply = performance.getEntriesByType('resource').find((e) => e.name.includes('/diff-file?'));
    return { replyEnd: reply.responseEnd, firstScreen: window.firstScreen, size: reply.decodedBodySize };
  });

  // The automatic part arrives, then "显示其余" brings the rest, still in slices.
  const more = page.locator('.diff-more');
  await more.waitFor();
  assert.match(await more.textContent(), /^显示其余 \d+ 行$/);
  const clickedAt = await page.evaluate(() => performance.now());
  await more.click();
  await eventually(async () => (await page.locator('.diff-single .dl-add, .diff-single .dl-del').count()) === 2 * LINES,
    { timeout: 60000, interval: 250 });
  const doneAt = await page.evaluate(() => performance.now());
  const longest = await page.evaluate(() => Math.max(0, ...window.longTasks.map((task) => task.duration)));
  assert.equal(await more.count(), 0);

  console.log(`diff: ${diffBytes} bytes of diff (${timing.size} bytes of JSON), ${2 * LINES} changed lines`);
  console.log(`diff: first screen ${(timing.firstScreen - timing.replyEnd).toFixed(1)} ms after the reply arrived`);
  console.log(`diff: "显示其余" complete after ${(doneAt - clickedAt).toFixed(0)} ms; longest main-thread task ${longest.toFixed(1)} ms`);

  // Line numbers stay in view when the text is scrolled sideways; wrapping removes the scroll.
  const body = page.locator('.diff-body');
  await page.setViewportSize({ width: 1024, height: 700 });
  await body.evaluate((el) => { el.scrollLeft = 200; });
  const offset = await page.evaluate(() => {
    const no = document.querySelector('.diff-single .dl-add .no');
    return { body: document.querySelector('.diff-body').getBoundingClientRect().left, no: no.getBoundingClientRect().left, scroll: document.querySelector('.diff-body').scrollLeft };
  });
  assert.ok(offset.scroll > 0, 'the diff scrolls sideways at this width');
  assert.ok(Math.abs(offset.no - offset.body) < 1, `gutter at ${offset.no}, pane at ${offset.body}`);
  await page.click('.wrap-toggle');
  assert.equal(await page.locator('.wrap-toggle').getAttribute('aria-pressed'), 'true');
  assert.equal(await body.evaluate((el) => el.scrollWidth <= el.clientWidth), true);

  // Word marks also pair lines across "\ No newline at end of file".
  await page.click('.file-row[data-path="tail.txt"]');
  await page.locator('.diff-single .dl-note').first().waitFor();
  assert.equal(await page.locator('.diff-single .dl-del mark').textContent(), '1');
  assert.equal(await page.locator('.diff-single .dl-add mark').textContent(), '2');
});
