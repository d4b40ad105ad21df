import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';
import { advanceOrigin, git, makeRepo, tempDir } from '../support/git-fixtures.js';
import { buildWorkspace } from '../support/workspace.js';
import { closeSharedBrowser, eventually, holdRequests, openSession, row, visibleRowIds } from '../support/session.js';

after(closeSharedBrowser);

/**
 * A repository whose `git status` waits until `open()` is called: Git asks its file-system
 * monitor hook first, and this hook waits for a gate file (at most 20 s).
 */
function gatedRepo(root, name) {
  const repo = makeRepo(root, name);
  const dir = tempDir('gate');
  const gate = path.join(dir, 'open');
  const hook = path.join(dir, 'hook');
  fs.writeFileSync(hook, `#!/bin/sh\ni=0\nwhile [ ! -e '${gate}' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\nexit 1\n`);
  fs.chmodSync(hook, 0o755);
  git(repo, 'config', 'core.fsmonitor', hook);
  return { open: () => fs.writeFileSync(gate, ''), cleanup: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

test('the list shows rows while the scan runs and settles in the service order once the pointer leaves', async (t) => {
  const workspace = buildWorkspace();
  const gated = gatedRepo(workspace.root, 'zz-gated');
  t.after(() => {
    gated.open();
    gated.cleanup();
  });
  const { page, api } = await openSession(t, { workspace, settled: false });

  // Rows of the repositories already summarised are on screen; the gated one is not yet.
  await eventually(async () => (await visibleRowIds(page)).length >= 4);
  assert.equal(await page.locator('#repo-list').getAttribute('aria-busy'), 'true');
  assert.equal(await row(page, 'zz-gated').count(), 0);
  assert.match(await page.locator('#repo-counts').textContent(), /^正在扫描…/);
  const early = await visibleRowIds(page);

  // The pointer rests on the list while the rest arrives: nothing moves under it.
  await row(page, early[0]).hover();
  gated.open();
  await page.locator('#repo-list:not([aria-busy])').waitFor();
  const held = await visibleRowIds(page);
  assert.deepEqual(held.slice(0, early.length), early);
  assert.ok(held.includes('zz-gated'));

  const reply = await api.get('/api/repos');
  const expected = reply.repos.map((r) => r.id);
  assert.notDeepEqual(held, expected, 'arrival order and urgency order differ on this tree');
  await page.mouse.move(900, 400);
  await eventually(async () => JSON.stringify(await visibleRowIds(page)) === JSON.stringify(expected));
  assert.equal(await page.locator('#repo-counts').textContent(), '共 8 个文件夹 · Git 仓库 6 个');
});

test('"需要处理" and grouping by folder narrow and arrange the list, and are remembered', async (t) => {
  const { page, workspace } = await openSession(t);
  const { ids } = workspace;
  const heads = () => page.locator('.repo-group-head:not([hidden])').allTextContents();

  await page.click('#filter-attention');
  assert.equal(await page.getAttribute('#filter-attention', 'aria-pressed'), 'true');
  assert.deepEqual(await visibleRowIds(page), [ids.modify, ids.commit, ids.push, ids.pull]);
  assert.equal(await page.locator('#repo-counts').textContent(), '共 7 个文件夹 · Git 仓库 5 个 · 显示 4 个');

  await page.click('#group-folders');
  assert.deepEqual(await heads(), ['扫描目录', 'work/']);
  assert.deepEqual(await visibleRowIds(page), [ids.commit, ids.push, ids.pull, ids.modify]);

  // The keyboard walks the rows in the order they stand.
  await row(page, ids.pull).click();
  await page.keyboard.press('ArrowDown');
  assert.equal(await row(page, ids.modify).getAttribute('aria-selected'), 'true');

  // Away from the list, so the reloaded list settles at once (under the pointer it would wait).
  await page.mouse.move(900, 400);
  await page.reload();
  await page.locator('#repo-list:not([aria-busy]) .repo-row:not([hidden])').first().waitFor();
  assert.equal(await page.getAttribute('#filter-attention', 'aria-pressed'), 'true');
  assert.equal(await page.getAttribute('#group-folders', 'aria-pressed'), 'true');
  assert.deepEqual(await visibleRowIds(page), [ids.commit, ids.push, ids.pull, ids.modify]);

  await page.click('#filter-attention');
  assert.deepEqual(await heads(), ['扫描目录', 'work/']);
  assert.deepEqual(await visibleRowIds(page),
    [ids.commit, ids.push, ids.pull, ids.clean, ids.plain, 'work', ids.modify]);
  await page.click('#group-folders');
  assert.deepEqual(await heads(), []);
  assert.equal((await visibleRowIds(page)).length, 7);
});

test('全部获取 shows its progress and a failure, refreshes the list, and 全部拉取 reports each repository', async (t) => {
  const workspace = buildWorkspace();
  const broken = makeRepo(workspace.root, 'zz-broken');
  git(broken, 'remote', 'add', 'origin', path.join(workspace.origins, 'missing.git'));
  // epsilon-pull's origin gains a second commit: only a fetch makes it known.
  advanceOrigin(path.join(workspace.origins, 'epsilon-pull.git'), workspace.origins, 'more.txt', 'more\n', 'more');
  const { page } = await openSession(t, { workspace });
  const { ids } = workspace;
  assert.equal(await row(page, ids.pull).locator('.tok-behind').textContent(), '↓1');

  await page.click('#fetch-all');
  const panel = page.locator('#sync-panel');
  await panel.locator('.sync-text', { hasText: /^获取完成：6\/6 个仓库，失败 1 个$/ }).waitFor();
  const failure = panel.locator('.sync-failures li[data-id="zz-broken"]');
  assert.equal(await failure.locator('.error-sentence').textContent(), '获取失败');
  await failure.locator('summary', { hasText: '详细信息' }).click();
  assert.match(await failure.locator('pre').textContent(), /missing\.git/);
  await eventually(async () => (await row(page, ids.pull).locator('.tok-behind').textContent()) === '↓2');

  await page.click('#pull-all');
  await page.locator('.confirm-dialog .btn-primary', { hasText: '全部拉取' }).click();
  await panel.locator('.sync-text', { hasText: '全部拉取：成功 1 个，失败 0 个' }).waitFor();
  assert.equal(await panel.locator(`.sync-results li.is-ok[data-id="${ids.pull}"]`).textContent(), `${ids.pull} 已拉取`);
  await eventually(async () => (await row(page, ids.pull).locator('.action-badge').textContent()) === '干净');
  // Repositories with changes stay as they were.
  assert.equal(await row(page, ids.modify).locator('.action-badge').textContent(), '待暂存');
});

/**
 * Clones whose origin answers a fetch only once `open()` is called: Git starts the origin's side
 * of a fetch with the command its configuration names, and this one waits for a gate file (at
 * most 20 s) before it hands over to Git's own.
 */
function gatedOrigins(clones) {
  const dir = tempDir('gate');
  const gate = path.join(dir, 'open');
  const uploadPack = path.join(dir, 'upload-pack');
  fs.writeFileSync(uploadPack, `#!/bin/sh\ni=0\nwhile [ ! -e '${gate}' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\nexec git upload-pack "$@"\n`);
  fs.chmodSync(uploadPack, 0o755);
  for (const clone of clones) git(clone, 'config', 'remote.origin.uploadpack', uploadPack);
  return { open: () => fs.writeFileSync(gate, ''), cleanup: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

test('全部获取 shows its count and the repositories under way from the click, before any fetch ends', async (t) => {
  const workspace = buildWorkspace();
  const { ids } = workspace;
  const gated = gatedOrigins([workspace.repos.push, workspace.repos.pull]);
  t.after(() => {
    gated.open();
    gated.cleanup();
  });
  const { page } = await openSession(t, { workspace });
  const panel = page.locator('#sync-panel');
  const underWay = () => panel.locator('.sync-active .sync-repo').evaluateAll((els) => els.map((e) => e.dataset.id).sort());

  // The click shows at once that the run is starting, before the service has answered.
  const start = await holdRequests(page, '**/api/fetch-all');
  await page.click('#fetch-all');
  await panel.locator('.sync-text', { hasText: /^正在获取…$/ }).waitFor();
  await start.release();

  // The three repositories without a remote are done; both clones wait for their origin.
  await panel.locator('.sync-text', { hasText: /^正在获取 3\/5$/ }).waitFor();
  await eventually(async () => (await underWay()).join() === [ids.push, ids.pull].sort().join());
  assert.equal(await panel.locator('.sync-head .btn', { hasText: '取消' }).isVisible(), true);

  gated.open();
  await panel.locator('.sync-text', { hasText: /^获取完成：5\/5 个仓库$/ }).waitFor();
  assert.equal(await panel.locator('.sync-active').count(), 0);
});

test('another scan root clears the list at once, while the old one is still arriving', async (t) => {
  const workspace = buildWorkspace();
  const gated = gatedRepo(workspace.root, 'zz-gated');
  t.after(() => {
    gated.open();
    gated.cleanup();
  });
  const chosen = fs.realpathSync(path.join(workspace.root, 'work'));
  const { page, quiet } = await openSession(t, {
    workspace,
    settled: false,
    beforeLoad: (p) => p.addInitScript((folder) => {
      window.tessary = {
        choose_directory: async (start) => {
          window.pickerStart = start;
          return folder;
        },
        open_external_url: async () => true,
      };
    }, chosen),
  });
  // The old root's rows are arriving; the gated repository holds the end of its list.
  await row(page, workspace.ids.clean).waitFor();
  assert.equal(await page.locator('#repo-list').getAttribute('aria-busy'), 'true');

  await page.click('#choose-root');
  // The new root's name and the old root's rows never show together.
  await eventually(async () => (await page.locator('#scan-root-path').textContent()) === chosen);
  assert.deepEqual(await visibleRowIds(page), []);
  // The picker opened at the root the page showed.
  assert.equal(fs.realpathSync(await page.evaluate(() => window.pickerStart)), fs.realpathSync(workspace.root));

  // The old scan ends now and the new one follows: only the new root's rows show.
  gated.open();
  await row(page, 'beta #1').waitFor();
  await page.locator('#repo-list:not([aria-busy])').waitFor();
  await quiet();
  assert.deepEqual(await visibleRowIds(page), ['beta #1']);
  assert.equal(await page.locator('#repo-counts').textContent(), '共 1 个文件夹 · Git 仓库 1 个');
});

test('a repository is fetched from its detail view, which shows when it was last fetched', async (t) => {
  const { page, workspace } = await openSession(t);
  const { ids } = workspace;

  await row(page, ids.push).click();
  await page.locator('.fact-fetch', { hasText: '从未获取' }).waitFor();
  await page.click('.repo-head-actions .btn:has-text("获取")');
  await page.locator('.op-head', { hasText: '获取完成' }).waitFor();
  await page.locator('.fact-fetch', { hasText: '最近获取：刚刚' }).waitFor();

  await row(page, ids.clean).click();
  await page.locator('.repo-title', { hasText: 'alpha-clean' }).waitFor();
  assert.equal(await page.locator('.fact-fetch').count(), 0);  // no remote, nothing to fetch
  assert.equal(await page.locator('.repo-head-actions .btn:has-text("获取")').isDisabled(), true);
});

test('the folder operations appear only inside the window and name the repository they open', async (t) => {
  const plain = await openSession(t);
  await row(plain.page, plain.workspace.ids.modify).click();
  await plain.page.locator('.repo-title', { hasText: 'beta #1' }).waitFor();
  assert.equal(await plain.page.locator('#open-file-manager, #open-terminal').count(), 0);

  const { page, workspace } = await openSession(t, {
    beforeLoad: (p) => p.addInitScript(() => {
      window.opened = [];
      window.tessary = {
        choose_directory: async () => null,
        open_external_url: async () => true,
        open_in_file_manager: async (id) => { window.opened.push(['files', id]); return true; },
        open_in_terminal: async () => { throw new Error('未找到可用的终端程序'); },
      };
    }),
  });
  await row(page, workspace.ids.modify).click();
  await page.click('#open-file-manager');
  await eventually(async () => (await page.evaluate(() => window.opened.length)) === 1);
  assert.deepEqual(await page.evaluate(() => window.opened), [['files', workspace.ids.modify]]);
  await page.click('#open-terminal');
  await page.locator('.toast', { hasText: '未找到可用的终端程序' }).waitFor();
});

test('the automatic fetch is off by default, refuses an interval under 15 minutes, and runs on its timer', async (t) => {
  const { page, api } = await openSession(t, { beforeLoad: (p) => p.clock.install() });
  assert.equal((await api.get('/api/auto-fetch')).auto_fetch_minutes, 0);

  await page.click('#open-settings');
  const dialog = page.locator('.settings-dialog');
  await dialog.locator('[name="scan_root"]').waitFor();
  await eventually(async () => (await dialog.locator('[name="scan_root"]').inputValue()) !== '');
  assert.equal(await dialog.locator('[name="auto_fetch"]').isChecked(), false);
  await dialog.locator('[name="auto_fetch"]').check();
  await dialog.locator('[name="auto_fetch_minutes"]').fill('10');
  await dialog.locator('.btn-primary', { hasText: '保存' }).click();
  await dialog.locator('.dialog-error', { hasText: '自动获取间隔应为 15 到 1440 分钟，或 0（关闭）' }).waitFor();
  assert.equal((await api.get('/api/auto-fetch')).auto_fetch_minutes, 0);

  await dialog.locator('[name="auto_fetch_minutes"]').fill('15');
  await dialog.locator('.btn-primary', { hasText: '保存' }).click();
  await dialog.waitFor({ state: 'hidden' });
  assert.equal((await api.get('/api/auto-fetch')).auto_fetch_minutes, 15);

  assert.equal(await page.locator('#sync-panel').isHidden(), true);
  await page.clock.fastForward('15:01');
  await page.locator('#sync-panel .sync-text', { hasText: /^获取完成：5\/5 个仓库$/ }).waitFor();
});
