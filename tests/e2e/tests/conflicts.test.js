import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { git, makeConflict, read, write } from '../support/git-fixtures.js';
import { buildWorkspace } from '../support/workspace.js';
import { closeSharedBrowser, eventually, openSession, row, toast } from '../support/session.js';

after(closeSharedBrowser);

const conflictRows = (banner) => banner.locator('.conflict-file').evaluateAll((rows) => rows.map((r) => r.dataset.path));

test('a rebase stopped at a conflict: the local version taken after asking, then 继续变基 with the edited message', async (t) => {
  const workspace = buildWorkspace();
  // On other, replaying "other side" onto main.
  const repo = makeConflict(workspace.root, 'rebasing', 'rebase');
  const { page } = await openSession(t, { workspace });

  await row(page, 'rebasing').click();
  const banner = page.locator('.op-banner');
  await banner.locator('.op-banner-title', { hasText: '变基进行中' }).waitFor();
  await eventually(async () => (await conflictRows(banner)).join() === 'shared.txt');
  const go = banner.locator('.op-banner-actions .btn', { hasText: '继续变基' });
  assert.equal(await go.isDisabled(), true);
  const file = banner.locator('.conflict-file[data-path="shared.txt"]');
  assert.deepEqual(await file.locator('.btn').allTextContents(), ['使用本地版本', '使用对方版本', '标记为已解决']);

  // The question names the file and what "本地" is in a rebase; 取消 leaves the conflict alone.
  await file.locator('.btn', { hasText: '使用本地版本' }).click();
  const dialog = page.locator('dialog.confirm-dialog');
  const question = await dialog.locator('.confirm-text').textContent();
  assert.match(question, /shared\.txt 的当前内容/);
  assert.match(question, /本地版本是你正在变基的提交中的内容/);
  await dialog.locator('.btn', { hasText: '取消' }).click();
  assert.match(git(repo, 'status', '--porcelain'), /^UU shared\.txt/m);

  // In a rebase the user's own commit is "本地", though Git calls it "theirs".
  await file.locator('.btn', { hasText: '使用本地版本' }).click();
  await dialog.locator('.btn-danger', { hasText: '使用本地版本' }).click();
  await toast(page, '已使用本地版本：shared.txt').waitFor();
  assert.equal(read(repo, 'shared.txt'), 'other line\nsecond\n');
  await eventually(async () => (await banner.locator('.conflict-file').count()) === 0);
  await eventually(async () => !(await go.isDisabled()));

  await go.click();
  const editor = page.locator('dialog.continue-message-dialog');
  const text = editor.locator('textarea');
  await text.waitFor();
  assert.equal(await text.inputValue(), 'other side');
  await text.fill('');
  await editor.locator('.btn', { hasText: '继续变基' }).click();
  await editor.locator('.continue-message-error', { hasText: '提交说明不能为空' }).waitFor();
  assert.ok(fs.existsSync(path.join(repo, '.git', 'rebase-merge')));

  await text.fill('other side\n\n保留 other 的第一行');
  await editor.locator('.btn', { hasText: '继续变基' }).click();
  await toast(page, '变基已完成').waitFor();
  await editor.waitFor({ state: 'detached' });
  assert.equal(fs.existsSync(path.join(repo, '.git', 'rebase-merge')), false);
  assert.equal(git(repo, 'log', '-1', '--format=%B').trim(), 'other side\n\n保留 other 的第一行');
  assert.equal(git(repo, 'log', '-1', '--format=%s', 'HEAD~1'), 'main side');
  assert.equal(git(repo, 'symbolic-ref', '--short', 'HEAD'), 'other');
  await eventually(async () => (await page.locator('.op-banner').isHidden()));
});

test('a merge: markers make 标记为已解决 ask first, 使用对方版本 names the file it overwrites', async (t) => {
  const workspace = buildWorkspace();
  const repo = makeConflict(workspace.root, 'merging');
  const { page } = await openSession(t, { workspace });

  await row(page, 'merging').click();
  const banner = page.locator('.op-banner');
  await eventually(async () => (await conflictRows(banner)).join() === 'shared.txt');
  const file = banner.locator('.conflict-file[data-path="shared.txt"]');
  const dialog = page.locator('dialog.confirm-dialog');

  await file.locator('.btn', { hasText: '使用对方版本' }).click();
  assert.match(await dialog.locator('.confirm-text').textContent(), /shared\.txt 的当前内容.*对方版本是正在合入的提交中的内容/);
  await dialog.locator('.btn', { hasText: '取消' }).click();
  assert.match(read(repo, 'shared.txt'), /^<<<<<<< HEAD/m);

  await file.locator('.btn', { hasText: '标记为已解决' }).click();
  await dialog.locator('.confirm-text', { hasText: '以下文件仍含有冲突标记：shared.txt' }).waitFor();
  await dialog.locator('.btn', { hasText: '取消' }).click();
  assert.match(git(repo, 'status', '--porcelain'), /^UU shared\.txt/m);

  // Edited by hand, it is taken as it stands without a question.
  write(repo, 'shared.txt', 'both lines\nsecond\n');
  await file.locator('.btn', { hasText: '标记为已解决' }).click();
  await toast(page, '已标记为已解决：shared.txt').waitFor();
  assert.equal(await dialog.count(), 0);
  assert.match(git(repo, 'status', '--porcelain'), /^M {2}shared\.txt/m);
  await eventually(async () => (await banner.locator('.conflict-file').count()) === 0);
  await eventually(async () => !(await banner.locator('.btn', { hasText: '完成合并' }).isDisabled()));
});
