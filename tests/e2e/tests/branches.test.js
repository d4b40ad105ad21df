import assert from 'node:assert/strict';
import path from 'node:path';
import { after, test } from 'node:test';
import { advanceOrigin, git, tempDir, write } from '../support/git-fixtures.js';
import { closeSharedBrowser, eventually, openSession, row, toast } from '../support/session.js';

after(closeSharedBrowser);

const head = (repo) => git(repo, 'symbolic-ref', '--short', 'HEAD');

test('the branch menu switches to a local or a remote branch and creates one at HEAD', async (t) => {
  const { page, workspace } = await openSession(t);
  const { ids, repos } = workspace;
  git(repos.push, 'branch', 'other');
  // A branch that only the remote has, known here after a fetch.
  const elsewhere = tempDir('elsewhere');
  git(elsewhere, 'clone', '-q', git(repos.push, 'remote', 'get-url', 'origin'), 'copy');
  const copy = path.join(elsewhere, 'copy');
  git(copy, 'switch', '-q', '-c', 'remote-only');
  write(copy, 'remote.txt', 'remote\n');
  git(copy, 'add', '-A');
  git(copy, 'commit', '-q', '-m', 'remote only');
  git(copy, 'push', '-q', 'origin', 'remote-only');
  git(repos.push, 'fetch', '-q');
  await row(page, ids.push).click();

  const toggle = page.locator('.repo-facts .branch-toggle');
  const panel = page.locator('.branch-panel');
  await toggle.click();
  await panel.locator('.branch-local .branch-item').first().waitFor();
  assert.deepEqual(await panel.locator('.branch-local .branch-item-name').allTextContents(), ['main', 'other']);
  assert.equal(await panel.locator('.branch-item.is-current').getAttribute('data-branch'), 'main');
  // origin/main is reached through main, which tracks it.
  assert.deepEqual(await panel.locator('.branch-remote .branch-item-name').allTextContents(), ['origin/remote-only']);

  await panel.locator('.branch-item[data-branch="other"]').click();
  await toast(page, '已切换到分支 other').waitFor();
  assert.equal(head(repos.push), 'other');
  await eventually(async () => (await toggle.textContent()) === 'other');
  assert.equal(await panel.isHidden(), true);

  await toggle.click();
  await panel.locator('.branch-item[data-remote-branch="origin/remote-only"]').click();
  await toast(page, '已创建分支 remote-only 并跟踪 origin/remote-only').waitFor();
  assert.equal(head(repos.push), 'remote-only');
  assert.equal(git(repos.push, 'rev-parse', '--abbrev-ref', 'remote-only@{u}'), 'origin/remote-only');
  await eventually(async () => (await toggle.textContent()) === 'remote-only');

  // A name taken already is refused in the menu, which stays open; a new one is made and switched to.
  await toggle.click();
  await panel.locator('.branch-name').fill('other');
  await panel.locator('.branch-create .btn').click();
  await panel.locator('.branch-error', { hasText: '分支 other 已存在' }).waitFor();
  assert.equal(head(repos.push), 'remote-only');
  await panel.locator('.branch-name').fill('topic');
  await panel.locator('.branch-create .btn').click();
  await toast(page, '已创建并切换到分支 topic').waitFor();
  assert.equal(head(repos.push), 'topic');

  // Changes in the way: refused with Chinese words and Git's text folded underneath.
  write(repos.push, 'feature.txt', 'my edit\n');
  await toggle.click();
  await panel.locator('.branch-item[data-branch="main"]').click();
  const refusal = panel.locator('.branch-error');
  await refusal.locator('.error-sentence', { hasText: '本地改动会被切换覆盖，请先提交或暂存这些改动后再切换分支' }).waitFor();
  assert.match(await refusal.locator('details.error-details pre').textContent(), /would be overwritten/);
  assert.equal(head(repos.push), 'topic');
});

test('发布分支 pushes a branch without upstream and sets it', async (t) => {
  const { page, workspace } = await openSession(t);
  const { ids, repos } = workspace;
  git(repos.push, 'switch', '-q', '-c', 'topic');
  await page.keyboard.press('r');
  await row(page, ids.push).click();
  await page.locator('.repo-facts .branch-toggle', { hasText: 'topic' }).waitFor();
  const publish = page.locator('.repo-head-actions #publish-branch');
  await publish.waitFor();
  assert.match(await page.locator('.repo-hints').textContent(), /发布分支/);

  await publish.click();
  await toast(page, '已发布分支 topic 到 origin').waitFor();
  assert.equal(git(repos.push, 'rev-parse', '--abbrev-ref', 'topic@{u}'), 'origin/topic');
  const origin = git(repos.push, 'remote', 'get-url', 'origin');
  assert.equal(git(origin, 'rev-parse', 'topic'), git(repos.push, 'rev-parse', 'topic'));
  await eventually(async () => publish.isHidden());
  await page.locator('.repo-facts', { hasText: '→ origin/topic' }).waitFor();

  // On main, which tracks origin/main, nothing is offered.
  await page.locator('.repo-facts .branch-toggle').click();
  await page.locator('.branch-item[data-branch="main"]').click();
  await toast(page, '已切换到分支 main').waitFor();
  await page.locator('.repo-facts', { hasText: '→ origin/main' }).waitFor();
  assert.equal(await publish.isHidden(), true);
});

test('pulling a diverged branch asks 合并 or 变基 and does what was chosen', async (t) => {
  const { page, workspace } = await openSession(t);
  const { ids, repos, origins } = workspace;
  advanceOrigin(path.join(origins, 'delta-push.git'), origins, 'theirs.txt', 'theirs\n', 'theirs');
  git(repos.push, 'fetch', '-q');
  const mine = git(repos.push, 'rev-parse', 'HEAD');
  await page.keyboard.press('r');
  await row(page, ids.push).click();
  await page.locator('.repo-facts .action-diverged').waitFor();

  const dialog = page.locator('dialog.pull-mode-dialog');
  await page.click('.repo-head-actions .btn:has-text("拉取")');
  await dialog.locator('.btn', { hasText: '取消' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(git(repos.push, 'rev-parse', 'HEAD'), mine);

  await page.click('.repo-head-actions .btn:has-text("拉取")');
  await dialog.locator('.btn[data-mode="rebase"]').click();
  await toast(page, '拉取完成').waitFor();
  // Rebased: the local commit now sits on the remote's, with no merge commit.
  assert.equal(git(repos.push, 'rev-parse', 'HEAD~1'), git(repos.push, 'rev-parse', 'origin/main'));
  assert.equal(git(repos.push, 'rev-list', '--merges', 'HEAD'), '');
  await page.locator('.repo-facts .action-badge', { hasText: '待推送' }).waitFor();
});
