import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { git, makeConflict } from '../support/git-fixtures.js';
import { buildWorkspace } from '../support/workspace.js';
import { closeSharedBrowser, eventually, openSession, row, toast } from '../support/session.js';

after(closeSharedBrowser);

const fileRows = (page) => page.locator('.file-row').evaluateAll((rows) => rows.map((r) => r.dataset.path));

test('a file in conflict is never ticked for the user and carries a conflict badge', async (t) => {
  const workspace = buildWorkspace();
  const repo = makeConflict(workspace.root, 'merging');
  fs.writeFileSync(path.join(repo, 'clean.txt'), 'clean, edited\n');
  const { page } = await openSession(t, { workspace });
  await row(page, 'merging').click();
  await eventually(async () => (await fileRows(page)).join() === 'clean.txt,shared.txt');

  const shared = page.locator('.file-row[data-path="shared.txt"]');
  assert.equal(await shared.locator('input[type=checkbox]').isChecked(), false);
  assert.equal(await shared.locator('.side-conflict').textContent(), '冲突');
  assert.equal(await page.locator('.file-row[data-path="clean.txt"] input[type=checkbox]').isChecked(), true);
  assert.equal(await page.locator('.files-summary').textContent(), '已选 1 / 2 个文件');

  // Still unticked after the list was read again.
  await page.keyboard.press('r');
  await eventually(async () => (await fileRows(page)).length === 2);
  assert.equal(await shared.locator('input[type=checkbox]').isChecked(), false);
  // The tracked file in conflict is not offered "忽略此文件".
  await shared.click();
  await page.locator('.diff-title', { hasText: 'shared.txt' }).waitFor();
  assert.equal(await page.locator('.diff-actions .btn', { hasText: '忽略此文件' }).count(), 0);
});

test('a merge in progress: labelled in list and detail, markers confirmed before staging, then 完成合并', async (t) => {
  const workspace = buildWorkspace();
  const repo = makeConflict(workspace.root, 'merging');
  const { page } = await openSession(t, { workspace });

  await row(page, 'merging').locator('.flag-operation', { hasText: '合并进行中' }).waitFor();
  await row(page, 'merging').click();
  const banner = page.locator('.op-banner');
  await banner.locator('.op-banner-title', { hasText: '合并进行中' }).waitFor();
  assert.equal(await page.locator('.repo-facts .flag-operation').textContent(), '合并进行中');
  const finish = banner.locator('.btn', { hasText: '完成合并' });
  assert.equal(await finish.isDisabled(), true);
  assert.equal(await banner.locator('.btn', { hasText: '中止合并' }).count(), 1);

  // Ticking the file that still holds the markers and staging it asks first; "取消" stages nothing.
  await eventually(async () => (await fileRows(page)).join() === 'shared.txt');
  await page.locator('.file-row[data-path="shared.txt"] input[type=checkbox]').check();
  await page.click('.commit-actions .btn:has-text("暂存所选")');
  const dialog = page.locator('dialog.confirm-dialog');
  await dialog.locator('.confirm-text', { hasText: '以下文件仍含有冲突标记：shared.txt' }).waitFor();
  await dialog.locator('.btn', { hasText: '取消' }).click();
  assert.match(git(repo, 'status', '--porcelain'), /^UU shared\.txt/m);

  await page.click('.commit-actions .btn:has-text("暂存所选")');
  await dialog.locator('.btn', { hasText: '仍然暂存' }).click();
  await toast(page, '已暂存 1 个文件').waitFor();
  assert.match(git(repo, 'status', '--porcelain'), /^M  shared\.txt/m);

  // The prepared message comes up for editing, without Git's "# Conflicts:" comment lines.
  assert.match(fs.readFileSync(path.join(repo, '.git', 'MERGE_MSG'), 'utf8'), /^# Conflicts:/m);
  await eventually(async () => !(await finish.isDisabled()));
  await finish.click();
  const editor = page.locator('dialog.merge-message-dialog');
  const text = editor.locator('textarea');
  await text.waitFor();
  assert.equal(await text.inputValue(), "Merge branch 'other'");

  // Nothing left to commit with: refused, the dialog and the merge stay.
  await text.fill('# only a comment\n\n');
  await editor.locator('.btn', { hasText: '提交合并' }).click();
  await editor.locator('.merge-message-error', { hasText: '合并说明不能为空' }).waitFor();
  assert.ok(fs.existsSync(path.join(repo, '.git', 'MERGE_HEAD')));

  await text.fill("Merge branch 'other'\n\n保留 other 的第一行");
  await editor.locator('.btn', { hasText: '提交合并' }).click();
  await toast(page, '合并已完成').waitFor();
  await editor.waitFor({ state: 'detached' });
  assert.equal(git(repo, 'rev-list', '--parents', '-n', '1', 'HEAD').split(' ').length, 3);
  assert.equal(git(repo, 'log', '-1', '--format=%B').trim(), "Merge branch 'other'\n\n保留 other 的第一行");
  await eventually(async () => (await page.locator('.op-banner').isHidden()));
  await eventually(async () => (await row(page, 'merging').locator('.flag-operation').count()) === 0);
});

test('a rebase in progress offers 继续变基 once resolved, and 中止变基 after asking', async (t) => {
  const workspace = buildWorkspace();
  const repo = makeConflict(workspace.root, 'rebasing', 'rebase');
  const { page } = await openSession(t, { workspace });

  await row(page, 'rebasing').click();
  const banner = page.locator('.op-banner');
  await banner.locator('.op-banner-title', { hasText: '变基进行中' }).waitFor();
  assert.deepEqual(await banner.locator('.op-banner-actions .btn').allTextContents(), ['继续变基', '中止变基']);
  assert.equal(await banner.locator('.btn', { hasText: '继续变基' }).isDisabled(), true);

  await banner.locator('.btn', { hasText: '中止变基' }).click();
  await page.locator('dialog.confirm-dialog .btn-danger', { hasText: '中止变基' }).click();
  await toast(page, '已中止变基').waitFor();
  assert.equal(fs.existsSync(path.join(repo, '.git', 'rebase-merge')), false);
  assert.equal(git(repo, 'symbolic-ref', '--short', 'HEAD'), 'other');
  await eventually(async () => (await page.locator('.op-banner').isHidden()));
});
