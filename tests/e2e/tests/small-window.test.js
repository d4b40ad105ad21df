// The window at its minimum size, 900×640: every view keeps its controls on screen or within
// reach of the user's own scrolling, and the file list keeps room for several files.

import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import path from 'node:path';
import { startFakeAccount } from '../support/fake-account.js';
import { git, makeRepo, write } from '../support/git-fixtures.js';
import { buildWorkspace } from '../support/workspace.js';
import { closeSharedBrowser, openSession, row } from '../support/session.js';

after(closeSharedBrowser);

const MINIMUM = { width: 900, height: 640 };

/**
 * Brings `locator` into view the way the user can: only containers that scroll (overflow auto or
 * scroll) may have moved to show it. Then the whole of it must be inside the window and nothing may
 * clip or cover its middle.
 */
async function assertReachable(locator, what) {
  const found = await locator.evaluate((el) => {
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const problems = [];
    for (let box = el.parentElement; box; box = box.parentElement) {
      const style = getComputedStyle(box);
      const scrolls = (axis) => ['auto', 'scroll'].includes(axis);
      if (box.scrollTop > 0 && !scrolls(style.overflowY) && box !== document.scrollingElement) {
        problems.push(`${box.className || box.tagName} moved without a scroll bar`);
      }
      if (box.scrollLeft > 0 && !scrolls(style.overflowX) && box !== document.scrollingElement) {
        problems.push(`${box.className || box.tagName} moved sideways without a scroll bar`);
      }
    }
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) problems.push('no size');
    if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
      problems.push(`outside the window: ${[r.left, r.top, r.right, r.bottom].map(Math.round)}`);
    }
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!hit || !(hit === el || el.contains(hit))) problems.push(`covered by ${hit ? hit.className || hit.tagName : 'nothing'}`);
    return problems;
  });
  assert.deepEqual(found, [], what);
}

async function assertAllReachable(page, selectors) {
  for (const selector of selectors) {
    const matches = page.locator(selector);
    const count = await matches.count();
    assert.ok(count > 0, `${selector} is on the page`);
    for (let i = 0; i < count; i++) await assertReachable(matches.nth(i), `${selector} #${i + 1}`);
  }
}

/** The height of `list` in rows of `rowSelector`, as much of it as shows. */
async function rowsShown(page, list, rowSelector) {
  return page.locator(list).evaluate((el, selector) => {
    const first = el.querySelector(selector);
    const visible = Math.min(el.getBoundingClientRect().bottom, innerHeight) - Math.max(el.getBoundingClientRect().top, 0);
    return first ? visible / first.getBoundingClientRect().height : 0;
  }, rowSelector);
}

/** Toasts stand over the bottom right corner for a while; the checks are about what stays. */
async function closeToasts(page) {
  for (const close of await page.locator('.toast .toast-close').all()) await close.click();
  await page.locator('.toast').first().waitFor({ state: 'detached' });
}

test('at 900×640 the list, a repository\'s changes and diff, and its history are usable', async (t) => {
  const workspace = buildWorkspace();
  // A repository Git can't fetch: its failure stays on show above the list.
  const broken = makeRepo(workspace.root, 'zz-broken');
  git(broken, 'remote', 'add', 'origin', path.join(workspace.origins, 'missing.git'));
  // A repository with a remote, several changed files, and after a fetch its output on show: the
  // tallest head a repository has.
  for (const file of ['a.txt', 'b.txt', 'c.txt', 'd.txt']) write(workspace.repos.push, file, `${file}\n`);
  const { page, workspace: { ids } } = await openSession(t, { workspace, viewport: MINIMUM });

  await assertAllReachable(page, [
    '#repo-filter', '#filter-attention', '#group-folders', '#fetch-all', '#pull-all',
    '#open-stage-editor', '#refresh-all', '#open-settings', '#about-open', '#account-login',
  ]);
  assert.ok(await rowsShown(page, '#repo-list', '.repo-row') >= 4, 'the list shows at least four rows');

  await page.click('#fetch-all');
  await page.locator('#sync-panel .sync-failures li').waitFor();
  await page.locator('#sync-panel .sync-head .icon-btn').waitFor();
  await assertAllReachable(page, ['#sync-panel .sync-head .icon-btn', '#sync-panel summary']);
  assert.ok(await rowsShown(page, '#repo-list', '.repo-row') >= 3, 'with a fetch failure shown, the list still shows three rows');

  await row(page, ids.push).click();
  await page.locator('.file-list .file-row').first().waitFor();
  await page.click('.repo-head-actions .btn:has-text("获取")');
  await page.locator('.op-head', { hasText: '获取完成' }).waitFor();
  await closeToasts(page);
  assert.ok(await rowsShown(page, '.file-list', '.file-row') >= 3, 'the file list shows at least three files');
  await assertAllReachable(page, [
    '.repo-head-actions .btn:not([hidden])', '.stage-select', '.description', '.tab',
    '.files-head input', '.file-list .file-row', '.commit-message', '.commit-actions .btn', '.commit-ai .btn',
  ]);

  await page.locator('.file-list .file-open').first().click();
  await page.locator('.diff-body .dl').first().waitFor();
  await assertAllReachable(page, ['.diff-title', '.diff-head button', '.diff-body .dl-add']);
  assert.ok(await rowsShown(page, '.diff-body', '.dl') >= 8, 'the diff shows at least eight lines');

  await page.click('.tab:has-text("提交历史")');
  await page.locator('.commit-subject').first().waitFor();
  await assertAllReachable(page, ['.commit-subject']);
});

test('at 900×640 every dialog keeps its fields and buttons within reach', async (t) => {
  const account = await startFakeAccount();
  t.after(() => account.stop());
  const { page } = await openSession(t, { viewport: MINIMUM, env: { TESSARY_ACCOUNT_API_BASE: account.baseUrl } });

  await page.click('#open-settings');
  const settings = page.locator('dialog.settings-dialog');
  await settings.locator('[name="scan_root"]').waitFor();
  await assertAllReachable(page, [
    'dialog.settings-dialog .settings-field :is(input, select, textarea)', 'dialog.settings-dialog [name="auto_fetch"]',
    'dialog.settings-dialog .settings-key-row .btn', 'dialog.settings-dialog .dialog-foot .btn',
  ]);
  await settings.locator('.dialog-foot .btn', { hasText: '取消' }).click();

  await page.click('#about-open');
  await assertAllReachable(page, ['dialog.about-dialog .dialog-foot .btn']);
  await page.locator('dialog.about-dialog .dialog-foot .btn', { hasText: '关闭' }).click();

  await page.click('#open-stage-editor');
  await page.locator('dialog.stage-editor .stage-row').first().waitFor();
  await assertAllReachable(page, ['dialog.stage-editor .stage-label', 'dialog.stage-editor .stage-add .btn', 'dialog.stage-editor .dialog-foot .btn']);
  await page.keyboard.press('Escape');

  await page.click('#pull-all');
  await assertAllReachable(page, ['dialog.confirm-dialog .dialog-foot .btn']);
  await page.keyboard.press('Escape');

  await page.click('#account-login');
  const login = page.locator('dialog.login-dialog');
  await login.locator('a.login-link').waitFor();
  await assertAllReachable(page, ['dialog.login-dialog a.login-link', 'dialog.login-dialog .dialog-foot .btn']);
});
