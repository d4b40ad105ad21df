import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { closeSharedBrowser, eventually, openSession, row } from '../support/session.js';

after(closeSharedBrowser);

const COUNT = 1000;
const STATES = [['modify', '待暂存'], ['commit', '待提交'], ['push', '待推送'], ['pull', '待拉取'], ['clean', '干净']];
// Rows in the page at any time: a tenth of the list at most, however far it is scrolled.
const MOST_ROWS = COUNT / 10;
const name = (i) => `repo-${String(i).padStart(4, '0')}`;

/**
 * A thousand repositories whose order of urgency is their number: 200 of each state from 待暂存
 * to 干净, the newest commit first within a state. Every seventh has a description and every
 * ninety-seventh could not be read (both make the row taller).
 */
function fakeEntry(i, changes = {}) {
  const [state, label] = STATES[Math.floor(i / (COUNT / STATES.length))];
  return {
    id: name(i),
    name: name(i),
    relative_path: name(i),
    path: `/fake/${name(i)}`,
    is_git: true,
    branch: 'main',
    clean: state === 'clean',
    ahead: state === 'push' ? 1 : 0,
    behind: state === 'pull' ? 1 : 0,
    staged: state === 'commit' ? 1 : 0,
    modified: state === 'modify' ? 1 : 0,
    untracked: 0,
    has_remote: true,
    remote_name: 'origin',
    remote_repo_name: null,
    remote_url: null,
    upstream: 'origin/main',
    last_updated: 1700000000 - i,
    project_stage: '',
    project_stage_label: '未设置',
    project_stage_color: 'gray',
    project_description: i % 7 === 0 ? `第 ${i} 号的说明` : '',
    action_state: state,
    action_label: label,
    operation: null,
    conflicted: 0,
    read_error: i % 97 === 0 && state === 'modify' ? 'fatal: index file smaller than expected' : null,
    detached: false,
    ...changes,
  };
}

const entries = Array.from({ length: COUNT }, (_, i) => fakeEntry(i));
// The order a scan finds them in: far from their urgency.
const arrival = Array.from({ length: COUNT }, (_, i) => (i * 379) % COUNT);
const doneLine = { done: true, order: entries.map((e) => e.id), total: COUNT, git_total: COUNT };

/**
 * The page's scan stream comes from the test, in pieces it sends when it likes
 * (`window.scanLines(lines)`, `window.scanEnd()`); a route can only answer with a whole body.
 * A refresh reads `served.repos`, which a test may change.
 */
async function fakeList(page, served = { repos: entries }) {
  await page.route((url) => url.pathname === '/api/repos', (route) => route.fulfill({
    contentType: 'application/json',
    body: JSON.stringify({ repos: served.repos, total: COUNT, git_total: COUNT }),
  }));
  await page.addInitScript(() => {
    let controller;
    const body = new ReadableStream({ start: (c) => { controller = c; } });
    const encoder = new TextEncoder();
    window.scanLines = (lines) => controller.enqueue(encoder.encode(lines.map((l) => `${JSON.stringify(l)}\n`).join('')));
    window.scanEnd = () => controller.close();
    const realFetch = window.fetch;
    window.fetch = (input, init) => (String(input).endsWith('/api/repos/stream')
      ? Promise.resolve(new Response(body, { headers: { 'Content-Type': 'application/x-ndjson' } }))
      : realFetch(input, init));
  });
}

async function sendScan(page, indexes) {
  const lines = indexes.map((i) => ({ entry: entries[i] }));
  // Pieces of 50 lines, as a scan sends them while it goes.
  for (let k = 0; k < lines.length; k += 50) await page.evaluate((piece) => window.scanLines(piece), lines.slice(k, k + 50));
}

/** The rows in the document, in their order. */
function rowsInDocument(page) {
  return page.locator('#repo-list').evaluate((list) => [...list.querySelectorAll('.repo-row')].map((r) => r.dataset.id));
}

/** Rows whose content is taller than the row: a note cut off. */
function clippedRows(page) {
  return page.locator('#repo-list').evaluate((list) => [...list.querySelectorAll('.repo-row')]
    .filter((r) => r.scrollHeight > r.clientHeight + 1 || r.lastElementChild.getBoundingClientRect().bottom > r.getBoundingClientRect().bottom)
    .map((r) => r.dataset.id));
}

const nextFrame = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))));

async function openThousand(t, served) {
  const session = await openSession(t, { settled: false, beforeLoad: (page) => fakeList(page, served) });
  await sendScan(session.page, arrival);
  await session.page.evaluate((line) => { window.scanLines([line]); window.scanEnd(); }, doneLine);
  await session.page.locator('#repo-list:not([aria-busy]) .repo-row').first().waitFor();
  return session;
}

test('a thousand rows arrive in order of urgency, and only those near the view are in the page', async (t) => {
  const { page, pageErrors } = await openSession(t, { settled: false, beforeLoad: (p) => fakeList(p) });
  const counts = page.locator('#repo-counts');

  // Half the scan: the rows stand in order of urgency among those arrived, the most urgent first.
  const firstHalf = arrival.slice(0, COUNT / 2);
  await sendScan(page, firstHalf);
  await eventually(async () => (await counts.textContent()) === '正在扫描… · 共 500 个文件夹 · Git 仓库 500 个');
  let shown = await rowsInDocument(page);
  const arrivedInOrder = [...firstHalf].sort((a, b) => a - b).map(name);
  assert.deepEqual(shown, arrivedInOrder.slice(0, shown.length));
  assert.ok(shown.length > 0 && shown.length <= MOST_ROWS, `${shown.length} rows in the page`);

  await sendScan(page, arrival.slice(COUNT / 2));
  await page.evaluate((line) => { window.scanLines([line]); window.scanEnd(); }, doneLine);
  await page.locator('#repo-list:not([aria-busy])').waitFor();
  assert.equal(await counts.textContent(), '共 1000 个文件夹 · Git 仓库 1000 个');
  shown = await rowsInDocument(page);
  assert.deepEqual(shown, entries.slice(0, shown.length).map((e) => e.id));
  assert.ok(shown.length <= MOST_ROWS, `${shown.length} rows in the page`);
  assert.deepEqual(await clippedRows(page), []);

  // The bottom of the list: the last rows, and no more of them in the page.
  const list = page.locator('#repo-list');
  await list.evaluate((el) => { el.scrollTop = el.scrollHeight; });
  await nextFrame(page);
  shown = await rowsInDocument(page);
  assert.equal(shown.at(-1), name(COUNT - 1));
  assert.deepEqual(shown, entries.slice(COUNT - shown.length).map((e) => e.id));
  assert.ok(shown.length <= MOST_ROWS, `${shown.length} rows in the page`);
  // Rows stand at fixed heights: the tall ones (a description, a read failure) show all of it.
  assert.deepEqual(await clippedRows(page), []);
  assert.equal(await row(page, name(COUNT - 1)).locator('.repo-name').textContent(), name(COUNT - 1));
  assert.deepEqual(pageErrors, []);
});

test('the filter answers over a thousand rows', async (t) => {
  const { page } = await openThousand(t);
  const range = (from, to) => entries.slice(from, to).map((e) => e.id);
  const cases = [
    { query: 'repo-0999', expected: [name(999)] },
    { query: 'REPO-07', expected: range(700, 800) },
    { query: '待推送', expected: range(400, 600) },
    { query: '第 994 号', expected: [name(994)] },
    { query: 'index file smaller', expected: [0, 97, 194].map(name) },
    { query: 'nothing-like-this', expected: [] },
    { query: '', expected: range(0, COUNT) },
  ];
  const figures = [];
  for (const { query, expected } of cases) {
    // From the input to the frame that shows the answer.
    const ms = await page.evaluate((text) => {
      const input = document.querySelector('#repo-filter');
      const started = performance.now();
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      return new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - started))));
    }, query);
    figures.push(`"${query}" ${ms.toFixed(1)} ms`);
    const shown = await rowsInDocument(page);
    // What fits in the view is shown whole; of a long answer, its beginning.
    if (expected.length <= 5) assert.deepEqual(shown, expected, query);
    else assert.deepEqual(shown, expected.slice(0, shown.length), query);
    assert.ok(expected.length === 0 || shown.length > 0, query);
    assert.ok(shown.length <= MOST_ROWS, `${query}: ${shown.length} rows in the page`);
    const counts = await page.locator('#repo-counts').textContent();
    assert.equal(counts, query ? `共 1000 个文件夹 · Git 仓库 1000 个 · 显示 ${expected.length} 个` : '共 1000 个文件夹 · Git 仓库 1000 个');
  }
  t.diagnostic(`filter over ${COUNT} rows, input to next frame: ${figures.join(', ')}`);
});

test('a refresh keeps the selection and the scroll position deep in a thousand rows', async (t) => {
  const served = { repos: entries };
  const { page } = await openThousand(t, served);
  const list = page.locator('#repo-list');
  await list.evaluate((el) => { el.scrollTop = 25000; });
  await nextFrame(page);
  const picked = await rowsInDocument(page);
  // A row in the middle of what is rendered is in view.
  const selectedId = picked[Math.floor(picked.length / 2)];
  const index = Number(selectedId.slice(5));
  await row(page, selectedId).click();
  await row(page, selectedId).evaluate((el) => { window.selectedRowBefore = el; });
  const scrollBefore = await list.evaluate((el) => el.scrollTop);
  assert.ok(scrollBefore > 20000, `scrolled to ${scrollBefore}`);

  // The refreshed list: the next repository has new changes.
  served.repos = entries.map((e, i) => (i === index + 1 ? fakeEntry(i, { modified: 3 }) : e));
  await page.mouse.move(900, 400);
  await page.keyboard.press('r');
  await row(page, name(index + 1)).locator('.tok-modified', { hasText: '修改3' }).waitFor();

  const selected = row(page, selectedId);
  assert.equal(await selected.evaluate((el) => el === window.selectedRowBefore), true);
  assert.equal(await selected.getAttribute('aria-selected'), 'true');
  assert.equal(await list.getAttribute('aria-activedescendant'), await selected.getAttribute('id'));
  assert.equal(await list.evaluate((el) => el.scrollTop), scrollBefore);
  assert.equal(await page.locator('.repo-row[aria-selected="true"]').count(), 1);

  // Scrolled far away, the selected row stays in the page for assistive technology, and the
  // arrow keys go on from it, bringing the next row into view.
  await list.evaluate((el) => { el.scrollTop = 0; });
  await nextFrame(page);
  const far = await rowsInDocument(page);
  assert.equal(far[0], name(0));
  assert.equal(far.at(-1), selectedId);
  assert.ok(far.length <= MOST_ROWS, `${far.length} rows in the page`);
  assert.equal(await list.getAttribute('aria-activedescendant'), await selected.getAttribute('id'));
  await list.focus();
  await page.keyboard.press('ArrowDown');
  const next = row(page, name(index + 1));
  assert.equal(await next.getAttribute('aria-selected'), 'true');
  assert.equal(await list.getAttribute('aria-activedescendant'), await next.getAttribute('id'));
  const inView = await next.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const view = el.parentElement.getBoundingClientRect();
    return box.top >= view.top && box.bottom <= view.bottom;
  });
  assert.equal(inView, true);
});

test('grouped by folder, the heading of the rows in view stays at the top deep in a thousand rows', async (t) => {
  const { page } = await openThousand(t);
  await page.click('#group-folders');
  const list = page.locator('#repo-list');
  await list.evaluate((el) => { el.scrollTop = 30000; });
  await nextFrame(page);
  // What stands at the top edge of the list is the heading of the folder, not a row under it.
  const atTop = await list.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + 40, box.top + 10);
    return hit?.closest('.repo-group-head, .repo-row')?.textContent ?? null;
  });
  assert.equal(atTop, '扫描目录');
  assert.equal(await page.locator('.repo-group-head').count(), 1);
  const shown = await rowsInDocument(page);
  assert.ok(shown.length > 0 && shown.length <= MOST_ROWS, `${shown.length} rows in the page`);
  assert.ok(!shown.includes(name(0)), 'the rows at the top of the list are not in the page');
});
