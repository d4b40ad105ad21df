import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { advanceOrigin, git, read, write } from '../support/git-fixtures.js';
import { closeSharedBrowser, eventually, openSession, row, toast, visibleRowIds } from '../support/session.js';

after(closeSharedBrowser);

const fileRows = (page) => page.locator('.file-row').evaluateAll((rows) => rows.map((r) => r.dataset.path));

async function selectRepo(page, id) {
  await row(page, id).click();
  await page.locator('.repo-detail .tabs').waitFor();
}

async function setChecked(page, wanted) {
  for (const rowEl of await page.locator('.file-row').all()) {
    const box = rowEl.locator('input[type=checkbox]');
    const want = wanted.includes(await rowEl.getAttribute('data-path'));
    if ((await box.isChecked()) !== want) await box.click();
  }
}

test('selecting a repository shows its changed files and coloured diffs', async (t) => {
  const { page, workspace, pageErrors } = await openSession(t);
  const { ids, repos } = workspace;
  await selectRepo(page, ids.modify);
  await eventually(async () => (await fileRows(page)).length === 3);
  assert.deepEqual(await fileRows(page), ['docs/new-page.md', 'notes.txt', 'src/app.js']);
  assert.equal(await page.locator('.files-summary').textContent(), '已选 3 / 3 个文件');

  // The overview: removals and additions coloured, the changed words marked, untracked listed.
  const body = page.locator('.diff-body');
  assert.equal(await body.locator('.dl-add', { hasText: '+second line' }).count(), 1);
  assert.equal(await body.locator('.dl-del', { hasText: '-const greeting = "hello";' }).count(), 1);
  assert.equal(await body.locator('.dl-add mark').first().textContent(), ' world');
  assert.equal(await body.locator('.untracked-list').textContent(), 'docs/new-page.md');
  const addColour = await body.locator('.dl-add').first().evaluate((el) => getComputedStyle(el).backgroundColor);
  const delColour = await body.locator('.dl-del').first().evaluate((el) => getComputedStyle(el).backgroundColor);
  assert.notEqual(addColour, delColour);

  // One file through the single-file view, with old and new line numbers.
  await page.click('.file-row[data-path="src/app.js"]');
  await page.locator('.diff-title', { hasText: 'src/app.js' }).waitFor();
  const added = body.locator('.dl-add');
  await added.first().waitFor();
  assert.equal(await added.count(), 1);
  assert.deepEqual(await added.locator('.no').allTextContents(), ['', '1']);
  assert.equal(await body.locator('.dl-file').count(), 1);

  // An untracked file is shown whole as new lines.
  await page.click('.file-row[data-path="docs/new-page.md"]');
  await body.locator('.dl-add', { hasText: '+# 新页面' }).waitFor();
  assert.deepEqual(await body.locator('.dl-add .code').allTextContents(), ['+# 新页面', '+内容']);

  // A file staged and then changed again offers both sides; placeholders show as information.
  write(repos.modify, 'notes.txt', 'first line\nstaged line\n');
  git(repos.modify, 'add', 'notes.txt');
  write(repos.modify, 'notes.txt', 'first line\nstaged line\nworking line\n');
  fs.writeFileSync(path.join(repos.modify, 'blob.bin'), Buffer.from([1, 0, 2, 3]));
  await page.keyboard.press('r');
  await eventually(async () => (await fileRows(page)).includes('blob.bin'));
  await page.click('.file-row[data-path="notes.txt"]');
  await body.locator('.dl-add', { hasText: '+working line' }).waitFor();
  await page.click('.seg:has-text("已暂存")');
  await body.locator('.dl-add', { hasText: '+staged line' }).waitFor();
  assert.equal(await body.locator('.dl-add', { hasText: '+working line' }).count(), 0);
  await page.click('.file-row[data-path="blob.bin"]');
  await body.locator('.diff-info', { hasText: '(二进制文件，不显示内容)' }).waitFor();
  assert.equal(await body.locator('.dl').count(), 0);
  assert.deepEqual(pageErrors, []);
});

test('committing the checked files records exactly them and the list follows', async (t) => {
  const { page, api, workspace } = await openSession(t);
  const { ids, repos } = workspace;
  await selectRepo(page, ids.modify);
  await eventually(async () => (await fileRows(page)).length === 3);

  await setChecked(page, ['src/app.js']);
  assert.equal(await page.locator('.files-summary').textContent(), '已选 1 / 3 个文件');
  await page.fill('.commit-message', '  问候语加上 world  ');
  await page.keyboard.press('Control+Enter');
  await toast(page, '提交成功：1 个文件').waitFor();

  assert.equal(git(repos.modify, 'log', '-1', '--format=%s'), '问候语加上 world');
  assert.equal(git(repos.modify, 'show', '--name-only', '--format=', 'HEAD'), 'src/app.js');
  assert.equal(await page.locator('.commit-message').inputValue(), '');
  await eventually(async () => (await fileRows(page)).join() === 'docs/new-page.md,notes.txt');
  // Unchecked files stay unchecked after the list was read again.
  assert.equal(await page.locator('.files-summary').textContent(), '已选 0 / 2 个文件');
  await eventually(async () => (await row(page, ids.modify).locator('.tok-modified').textContent()) === '修改1');
  assert.equal(await row(page, ids.modify).locator('.tok-untracked').textContent(), '未跟踪1');

  // Staging only: the index gets the file, the list says there is something to commit.
  await setChecked(page, ['notes.txt']);
  await page.click('.commit-actions .btn:has-text("暂存所选")');
  await toast(page, '已暂存 1 个文件').waitFor();
  assert.equal(git(repos.modify, 'diff', '--cached', '--name-only'), 'notes.txt');
  await eventually(async () => (await row(page, ids.modify).locator('.tok-staged').count()) === 1);
  assert.equal(await row(page, ids.modify).locator('.tok-staged').textContent(), '暂存1');
  await page.locator('.file-row[data-path="notes.txt"] .side-tag', { hasText: '已暂存' }).waitFor();

  // Everything: the repository becomes clean and moves to where the service puts it.
  await page.click('.check-all');
  await page.fill('.commit-message', '其余改动');
  await page.click('.commit-actions .btn-primary');
  await toast(page, '提交成功：2 个文件').waitFor();
  await eventually(async () => (await row(page, ids.modify).locator('.action-badge').textContent()) === '干净');
  const reply = await api.get('/api/repos');
  assert.deepEqual(await visibleRowIds(page), reply.repos.map((r) => r.id));
  await page.locator('.diff-clean').waitFor();
  assert.equal(git(repos.modify, 'status', '--porcelain'), '');
});

test('an empty commit message is refused with the service\'s words', async (t) => {
  const { page, workspace } = await openSession(t);
  await selectRepo(page, workspace.ids.modify);
  await eventually(async () => (await fileRows(page)).length === 3);
  await page.fill('.commit-message', '   ');
  await page.click('.commit-actions .btn-primary');
  await toast(page, '提交信息不能为空').waitFor();
  assert.equal(git(workspace.repos.modify, 'rev-list', '--count', 'HEAD'), '1');
});

test('a selection that went stale shows the service\'s message and the current files', async (t) => {
  const { page, workspace } = await openSession(t);
  const { ids, repos } = workspace;
  await selectRepo(page, ids.modify);
  await eventually(async () => (await fileRows(page)).length === 3);

  // Someone else undoes the change to notes.txt while the page still lists it.
  git(repos.modify, 'checkout', '--', 'notes.txt');
  await setChecked(page, ['notes.txt', 'src/app.js']);
  await page.fill('.commit-message', '过期的选择');
  await page.click('.commit-actions .btn-primary');

  await toast(page, '待提交文件已变化，请确认刷新后的列表：notes.txt').waitFor();
  await eventually(async () => (await fileRows(page)).join() === 'docs/new-page.md,src/app.js');
  assert.equal(git(repos.modify, 'rev-list', '--count', 'HEAD'), '1');
  // The message is kept so the user can commit again after checking the list.
  assert.equal(await page.locator('.commit-message').inputValue(), '过期的选择');
  // Only src/app.js is still checked: the vanished file left the selection.
  assert.equal(await page.locator('.files-summary').textContent(), '已选 1 / 2 个文件');
});

test('push and pull show Git\'s output, and a refused push shows the service\'s message', async (t) => {
  const { page, workspace } = await openSession(t);
  const { ids, repos, origins } = workspace;
  const origin = path.join(origins, 'delta-push.git');

  await selectRepo(page, ids.push);
  await page.click('.repo-head-actions .btn:has-text("推送")');
  await page.locator('.op-output .op-head', { hasText: '推送完成' }).waitFor();
  assert.equal(git(origin, 'rev-parse', 'main'), git(repos.push, 'rev-parse', 'HEAD'));
  assert.match(await page.locator('.op-output .op-text').textContent(), /main -> main/);
  await eventually(async () => (await row(page, ids.push).locator('.action-badge').textContent()) === '干净');

  await selectRepo(page, ids.pull);
  await page.click('.repo-head-actions .btn:has-text("拉取")');
  await page.locator('.op-output .op-head', { hasText: '拉取完成' }).waitFor();
  assert.equal(read(repos.pull, 'remote.txt'), 'from elsewhere\n');
  await eventually(async () => (await row(page, ids.pull).locator('.action-badge').textContent()) === '干净');

  // Origin moves on while the clone has a commit of its own: Git refuses the push.
  advanceOrigin(origin, origins, 'other.txt', 'other\n', 'elsewhere');
  write(repos.push, 'mine.txt', 'mine\n');
  git(repos.push, 'add', 'mine.txt');
  git(repos.push, 'commit', '-q', '-m', 'mine');
  await selectRepo(page, ids.push);
  await page.click('.repo-head-actions .btn:has-text("推送")');
  const failure = page.locator('.op-output.is-error');
  await failure.waitFor();
  assert.equal(await failure.locator('.op-head span').textContent(), '推送失败');
  const message = await failure.locator('.op-text').textContent();
  assert.match(message, /^推送失败/);
  // Below the message, what Git itself said.
  assert.match(await failure.locator('.op-detail').textContent(), /\[rejected\]/);
  await toast(page, message).waitFor();
});

test('a file or its folder can be added to .gitignore', async (t) => {
  const { page, workspace } = await openSession(t);
  const { ids, repos } = workspace;
  await selectRepo(page, ids.modify);
  await eventually(async () => (await fileRows(page)).length === 3);
  await page.click('.file-row[data-path="docs/new-page.md"]');
  await page.click('.diff-actions .btn:has-text("忽略所在文件夹")');
  await toast(page, '已添加到 .gitignore：docs/').waitFor();
  assert.equal(read(repos.modify, '.gitignore'), 'docs/\n');
  await eventually(async () => (await fileRows(page)).join() === '.gitignore,notes.txt,src/app.js');
  // Back to the overview, since the file that was open is gone.
  await page.locator('.diff-title', { hasText: '全部改动' }).waitFor();

  await page.click('.file-row[data-path="notes.txt"]');
  await page.click('.diff-actions .btn:has-text("忽略此文件")');
  await toast(page, '已添加到 .gitignore：notes.txt').waitFor();
  assert.equal(read(repos.modify, '.gitignore'), 'docs/\nnotes.txt\n');
});

test('the history marks HEAD, origin and the commits not pushed yet', async (t) => {
  const { page, workspace } = await openSession(t);
  await selectRepo(page, workspace.ids.push);
  await page.click('.tab:has-text("提交历史")');
  const commits = page.locator('.commit');
  await commits.first().waitFor();
  assert.deepEqual(await page.locator('.commit-subject').allTextContents(), ['add feature', 'first']);
  assert.deepEqual(await commits.nth(0).locator('.ref-tag').allTextContents(), ['HEAD']);
  assert.deepEqual(await commits.nth(1).locator('.ref-tag').allTextContents(), ['origin']);
  assert.match(await commits.nth(0).getAttribute('class'), /is-unpushed/);
  assert.doesNotMatch(await commits.nth(1).getAttribute('class'), /is-unpushed/);
  assert.equal(await page.locator('.history-note').textContent(), '有 1 个提交尚未推送到 origin');
  assert.doesNotMatch(await page.locator('.history').textContent(), /null|undefined/);
  assert.equal(await commits.nth(0).locator('.commit-hash').textContent(),
    git(workspace.repos.push, 'rev-parse', '--short=7', 'HEAD'));
});
