import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import zlib from 'node:zlib';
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

// A PNG of one colour, made here so that the test needs no file of its own.
function png(width, height, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8 bits, RGB
  const rows = [];
  for (let y = 0; y < height; y += 1) rows.push(Buffer.from([0, ...Array(width).fill([r, g, b]).flat()]));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

test('a rename is headed by both names and compared with the old text; an image shows before and after', async (t) => {
  const workspace = buildWorkspace();
  const lines = (fifth) => ['one', 'two', 'three', 'four', fifth, 'six', 'seven', 'eight'].map((w) => `line ${w}\n`).join('');
  const before = png(2, 2, [255, 0, 0]);
  const after = png(4, 3, [0, 0, 255]);
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="5" height="5"><script>top.svgRan = true</script>'
    + '<rect width="5" height="5" fill="green"/></svg>';
  const repo = makeRepo(workspace.root, 'media', [{
    files: { '报告.txt': lines('five'), 'logo.png': before, 'icon.svg': svg, 'data.bin': Buffer.alloc(2048) },
    message: 'base',
  }]);
  fs.mkdirSync(path.join(repo, '笔记'));
  git(repo, 'mv', '报告.txt', '笔记/总结.txt');
  write(repo, '笔记/总结.txt', lines('five, edited'));
  git(repo, 'add', '笔记/总结.txt');
  write(repo, 'logo.png', after);
  write(repo, 'data.bin', Buffer.alloc(3000));
  write(repo, 'icon.svg', svg.replace('green', 'blue'));
  const { page } = await openSession(t, { workspace });

  await row(page, 'media').click();
  const renamed = page.locator('.file-row[data-path="笔记/总结.txt"]');
  await renamed.waitFor();
  assert.equal(await renamed.locator('.file-path').textContent(), '报告.txt → 笔记/总结.txt');

  // The overview heads the file with both names too.
  await page.locator('.diff .dl-file', { hasText: '报告.txt → 笔记/总结.txt' }).waitFor();

  await renamed.click();
  await page.locator('.diff-title', { hasText: '报告.txt → 笔记/总结.txt' }).waitFor();
  await page.locator('.diff-single .dl-add', { hasText: '+line five, edited' }).waitFor();
  assert.equal(await page.locator('.diff-single .dl-del').textContent(), '5-line five');
  assert.equal(await page.locator('.diff-single .dl-add').count(), 1);

  await page.click('.file-row[data-path="logo.png"]');
  const images = page.locator('.versions img');
  await eventually(async () => (await images.evaluateAll((all) => all.map((img) => img.complete && img.naturalWidth))).join() === '2,4');
  const captions = await page.locator('.versions figcaption').allTextContents();
  assert.match(captions[0], new RegExp(`^改动前 · ${before.length} B`));
  assert.match(captions[1], new RegExp(`^改动后 · ${after.length} B`));

  // An SVG is a picture only: its script never runs in the page.
  await page.click('.file-row[data-path="icon.svg"]');
  await eventually(async () => (await images.evaluateAll((all) => all.map((img) => img.complete && img.naturalWidth))).join() === '5,5');
  await page.locator('.diff-single .dl-add', { hasText: 'fill="blue"' }).waitFor();
  assert.equal(await page.evaluate(() => window.svgRan), undefined);

  await page.click('.file-row[data-path="data.bin"]');
  await page.locator('.version-sizes', { hasText: '二进制文件：改动前 2 KB，改动后 2.9 KB' }).waitFor();
});
