import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';
import { advanceOrigin, git, makeConflict, makeRepo, write } from '../support/git-fixtures.js';
import { buildWorkspace } from '../support/workspace.js';
import { closeSharedBrowser, eventually, openSession, row, visibleRowIds } from '../support/session.js';

after(closeSharedBrowser);

test('the list shows the repositories in the order the service sends, with their labels', async (t) => {
  const { page, api, workspace, pageErrors } = await openSession(t);
  const { ids } = workspace;
  const reply = await api.get('/api/repos');

  assert.deepEqual(await visibleRowIds(page), reply.repos.map((r) => r.id));
  // What needs action first, then clean, then the plain folders.
  assert.deepEqual(reply.repos.map((r) => r.id),
    [ids.modify, ids.commit, ids.push, ids.pull, ids.clean, ids.plain, 'work']);

  for (const entry of reply.repos.filter((r) => r.is_git)) {
    const el = row(page, entry.id);
    assert.equal(await el.locator('.action-badge').textContent(), entry.action_label);
    assert.match(await el.getAttribute('class'), new RegExp(`state-${entry.action_state}`));
    assert.equal(await el.locator('.branch').textContent(), 'main');
    assert.equal(await el.locator('.stage-pill').textContent(), '未设置');
    assert.equal(await el.locator('.repo-name').textContent(), entry.name);
  }
  assert.equal(await row(page, ids.modify).locator('.repo-path').textContent(), 'work/beta #1');
  assert.equal(await row(page, ids.modify).locator('.tok-modified').textContent(), '修改2');
  assert.equal(await row(page, ids.modify).locator('.tok-untracked').textContent(), '未跟踪1');
  assert.equal(await row(page, ids.commit).locator('.tok-staged').textContent(), '暂存1');
  assert.equal(await row(page, ids.push).locator('.tok-ahead').textContent(), '↑1');
  assert.equal(await row(page, ids.pull).locator('.tok-behind').textContent(), '↓1');
  assert.equal(await row(page, ids.clean).locator('.repo-time').textContent(), `${new Date().getFullYear() - 2020} 年前`);

  assert.equal(await row(page, ids.plain).locator('.action-badge').textContent(), '非 Git 文件夹');

  assert.equal(await page.locator('#repo-counts').textContent(), '共 7 个文件夹 · Git 仓库 5 个');
  assert.doesNotMatch(await page.locator('#repo-list').textContent(), /null|undefined|NaN/);
  assert.deepEqual(pageErrors, []);
});

test('the filter box and the state chips narrow the list', async (t) => {
  const { page, workspace } = await openSession(t);
  const { ids } = workspace;

  await page.fill('#repo-filter', 'GAMMA');
  assert.deepEqual(await visibleRowIds(page), [ids.commit]);
  assert.equal(await page.locator('#repo-counts').textContent(), '共 7 个文件夹 · Git 仓库 5 个 · 显示 1 个');

  await page.fill('#repo-filter', 'work');
  assert.deepEqual(await visibleRowIds(page), [ids.modify, 'work']);

  await page.fill('#repo-filter', '');
  await page.click('.chip[data-state="push"]');
  assert.deepEqual(await visibleRowIds(page), [ids.push]);
  await page.click('.chip[data-state="push"]');
  assert.equal((await visibleRowIds(page)).length, 7);

  // "/" reaches the filter from anywhere; Escape empties it.
  await page.locator('body').click();
  await page.keyboard.press('/');
  await page.keyboard.type('nothing-matches');
  assert.deepEqual(await visibleRowIds(page), []);
  assert.equal(await page.locator('#repo-list').getAttribute('data-empty-text'), '没有符合筛选条件的仓库');
  await page.keyboard.press('Escape');
  assert.equal((await visibleRowIds(page)).length, 7);
});

test('coming back to the window refreshes the list in place, keeping selection and scroll', async (t) => {
  const workspace = buildWorkspace();
  // Enough repositories for the list to scroll.
  for (let i = 0; i < 30; i += 1) makeRepo(workspace.root, `zz-extra-${String(i).padStart(2, '0')}`);
  const { page, ids } = { ...(await openSession(t, { workspace })), ids: workspace.ids };

  await row(page, ids.clean).click();
  await page.locator('.repo-title', { hasText: 'alpha-clean' }).waitFor();
  const list = page.locator('#repo-list');
  await list.evaluate((el) => { el.scrollTop = 400; });
  const scrollBefore = await list.evaluate((el) => el.scrollTop);
  assert.ok(scrollBefore > 0);
  await row(page, ids.clean).evaluate((el) => { window.selectedRowBefore = el; });

  write(workspace.repos.clean, 'README.md', '# alpha, edited elsewhere\n');

  await eventually(async () => {
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    return (await row(page, ids.clean).locator('.action-badge').textContent()) === '待暂存';
  });
  // The same element, still selected, the list where it was, and the detail updated too.
  assert.equal(await row(page, ids.clean).evaluate((el) => el === window.selectedRowBefore), true);
  assert.equal(await row(page, ids.clean).getAttribute('aria-selected'), 'true');
  assert.equal(await list.evaluate((el) => el.scrollTop), scrollBefore);
  assert.equal(await page.locator('.repo-facts .action-badge').textContent(), '待暂存');
  // The selected repository moved up with its new state, as the service orders it.
  const order = await visibleRowIds(page);
  assert.ok(order.indexOf(ids.clean) < order.indexOf(ids.commit));
});

test('the arrow keys and j/k move the selection through the visible rows', async (t) => {
  const { page, workspace } = await openSession(t);
  const { ids } = workspace;
  await row(page, ids.modify).click();
  await page.keyboard.press('ArrowDown');
  assert.equal(await row(page, ids.commit).getAttribute('aria-selected'), 'true');
  await page.locator('body').click({ position: { x: 900, y: 400 } });
  await page.keyboard.press('j');
  assert.equal(await row(page, ids.push).getAttribute('aria-selected'), 'true');
  await page.keyboard.press('k');
  assert.equal(await row(page, ids.commit).getAttribute('aria-selected'), 'true');
  await page.locator('.repo-title', { hasText: 'gamma-commit' }).waitFor();
});

test('Enter on a row goes on to its changed files: three keys from anywhere on the page', async (t) => {
  const { page, workspace } = await openSession(t);
  const { ids } = workspace;
  const focused = () => page.evaluate(() => {
    const el = document.activeElement;
    return el.closest('.file-row')?.dataset.path ?? el.id;
  });
  const firstFile = () => page.locator('.file-list .file-row').first().getAttribute('data-path');

  // "/" to the filter, ↓ to the first row, Enter to its files.
  await page.locator('body').click({ position: { x: 900, y: 400 } });
  await page.keyboard.press('/');
  await page.keyboard.press('ArrowDown');
  assert.equal(await row(page, ids.modify).getAttribute('aria-selected'), 'true');
  await page.keyboard.press('Enter');
  await eventually(async () => (await focused()) === (await firstFile()));
  // The files' own keys take over: Enter opens the focused file's diff.
  await page.keyboard.press('ArrowDown');
  const second = await page.locator('.file-list .file-row').nth(1).getAttribute('data-path');
  assert.equal(await focused(), second);
  await page.keyboard.press('Enter');
  await page.locator('.diff-title', { hasText: second }).waitFor();

  // A repository with nothing changed has no file to go to: the focus stays on the list.
  await row(page, ids.clean).click();
  await page.locator('.repo-title', { hasText: 'alpha-clean' }).waitFor();
  await page.locator('.files-empty', { hasText: '没有待提交的改动' }).waitFor();
  await page.keyboard.press('Enter');
  assert.equal(await focused(), 'repo-list');
});

test('the folder picker appears only inside the window and saves the chosen folder', async (t) => {
  const plain = await openSession(t);
  assert.equal(await plain.page.locator('#choose-root').isVisible(), false);

  const workspace = buildWorkspace();
  const chosen = fs.realpathSync(path.join(workspace.root, 'work'));
  const { page, api } = await openSession(t, {
    workspace,
    beforeLoad: (p) => p.addInitScript((folder) => {
      window.tessary = { choose_directory: async () => folder, open_external_url: async () => true };
    }, chosen),
  });
  await page.click('#choose-root');
  await eventually(async () => (await page.locator('#scan-root-path').textContent()) === chosen);
  assert.equal((await api.get('/api/config')).scan_root, chosen);
  await page.locator('.repo-row[data-id="beta #1"]').waitFor();
});

test('ids with "/", blanks and "#" reach the service intact', async (t) => {
  const workspace = buildWorkspace();
  const odd = makeRepo(workspace.root, 'grp/100% done?');
  write(odd, 'README.md', '# changed\n');
  git(odd, 'add', 'README.md');
  const { page } = await openSession(t, { workspace });
  await row(page, 'grp/100% done?').click();
  await page.locator('.file-row[data-path="README.md"]').waitFor();
  await page.click('.tab:has-text("提交历史")');
  await page.locator('.commit-subject', { hasText: 'init' }).waitFor();
});

test('unpublished and diverged branches say so, and a folder of repositories is a group', async (t) => {
  const workspace = buildWorkspace();
  const { ids, repos, origins } = workspace;
  makeRepo(workspace.root, 'local-only');
  git(repos.clean, 'checkout', '-q', '-b', 'topic'); // commits, but no remote at all
  advanceOrigin(path.join(origins, 'delta-push.git'), origins, 'theirs.txt', 'theirs\n', 'theirs');
  git(repos.push, 'fetch', '-q');
  git(repos.pull, 'checkout', '-q', '-b', 'feature'); // a remote, but the branch has no upstream
  const { page } = await openSession(t, { workspace });

  const badges = (id) => row(page, id).locator('.action-badge, .flag-badge').allTextContents();
  assert.deepEqual(await badges('local-only'), ['干净', '未发布']);
  assert.deepEqual(await badges(ids.clean), ['干净', '未发布']);
  assert.deepEqual(await badges(ids.pull), ['干净', '未发布']);
  // Diverged: a push would be refused, so the state is not 待推送.
  assert.deepEqual(await badges(ids.push), ['已分叉']);
  // Tracking its upstream, in step with it: nothing beside the state.
  git(repos.pull, 'checkout', '-q', 'main');
  await page.keyboard.press('r');
  await eventually(async () => (await badges(ids.pull)).join() === '待拉取');
  git(repos.pull, 'checkout', '-q', 'feature');
  await page.keyboard.press('r');
  await eventually(async () => (await badges(ids.pull)).join() === '干净,未发布');

  await row(page, ids.push).click();
  await page.locator('.repo-facts .action-diverged', { hasText: '已分叉' }).waitFor();
  assert.doesNotMatch(await page.locator('.repo-facts').textContent(), /待推送/);
  assert.match(await page.locator('.repo-hints').textContent(), /请先拉取，合并后再推送/);

  await row(page, ids.pull).click();
  await page.locator('.repo-facts .flag-unpublished', { hasText: '未发布' }).waitFor();
  assert.match(await page.locator('.repo-hints').textContent(), /git push -u origin feature/);

  await row(page, 'local-only').click();
  await page.locator('.repo-hints', { hasText: '这个仓库没有配置远端，提交只保存在本机。' }).waitFor();

  // "work" holds the repository "work/beta #1": a group, not a folder that needs git init.
  assert.deepEqual(await badges('work'), ['仓库分组 · 1 个仓库']);
  assert.deepEqual(await badges(ids.plain), ['非 Git 文件夹']);
  await row(page, 'work').click();
  await page.locator('.group-title', { hasText: '仓库分组：包含 1 个 Git 仓库' }).waitFor();
  assert.doesNotMatch(await page.locator('.detail').textContent(), /git init|不是 Git 仓库/);
  await page.click('.group-member:has-text("work/beta #1")');
  assert.equal(await row(page, ids.modify).getAttribute('aria-selected'), 'true');
  await page.locator('.repo-title', { hasText: 'beta #1' }).waitFor();

  await row(page, ids.plain).click();
  await page.locator('.empty-title', { hasText: '这个文件夹不是 Git 仓库' }).waitFor();
});

test('a repository Git cannot read, conflicts and a detached HEAD say so in the list and the detail', async (t) => {
  const workspace = buildWorkspace();
  const broken = makeRepo(workspace.root, 'broken');
  write(broken, '.git/index', 'garbage\n');
  write(broken, 'untracked.txt', 'not clean at all\n');
  makeConflict(workspace.root, 'zz-conflict');
  const detached = makeRepo(workspace.root, 'detached');
  git(detached, 'checkout', '-q', '--detach');
  const commit = git(detached, 'rev-parse', '--short', 'HEAD');
  const { page, pageErrors } = await openSession(t, { workspace });

  const badges = (id) => row(page, id).locator('.action-badge, .flag-badge').allTextContents();
  // Conflicts first whatever their name; what could not be read with the repositories that need action.
  const order = await visibleRowIds(page);
  assert.equal(order[0], 'zz-conflict');
  assert.ok(order.indexOf('broken') < order.indexOf(workspace.ids.clean), order.join());

  assert.deepEqual(await badges('broken'), ['无法读取']);
  assert.match(await row(page, 'broken').locator('.row-error').textContent(), /index file/);
  assert.equal(await row(page, 'broken').locator('.branch').count(), 0);
  assert.equal(await page.locator('.chip[data-state="unreadable"] b').textContent(), '1');

  // Git lists the conflicted file as staged and as modified too: the row counts it once, as 冲突.
  assert.deepEqual((await badges('zz-conflict')).slice(0, 2), ['冲突 1', '合并进行中']);
  assert.equal(await row(page, 'zz-conflict').locator('.tok-staged, .tok-modified').count(), 0);

  assert.equal(await row(page, 'detached').locator('.branch').textContent(), `分离的 HEAD（${commit}）`);

  await row(page, 'broken').click();
  await page.locator('.repo-hints .hint-read-error', { hasText: 'index file' }).waitFor();
  await page.locator('.diff-info-error', { hasText: '无法读取仓库的改动' }).waitFor();
  assert.doesNotMatch(await page.locator('.detail').textContent(), /工作区很干净|null|undefined/);

  await row(page, 'zz-conflict').click();
  const file = page.locator('.file-row', { hasText: 'shared.txt' });
  await file.locator('.side-conflict', { hasText: '冲突' }).waitFor();
  assert.equal(await file.locator('.side-partial').count(), 0);
  assert.equal(await page.locator('.repo-facts .action-badge').textContent(), '冲突 1');

  await row(page, 'detached').click();
  await page.locator('.repo-facts .fact-branch', { hasText: `分离的 HEAD（${commit}）` }).waitFor();
  assert.deepEqual(pageErrors, []);
});
