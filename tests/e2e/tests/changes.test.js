import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { advanceOrigin, git, read, write } from '../support/git-fixtures.js';
import { closeSharedBrowser, eventually, holdRequests, openSession, row, toast, visibleRowIds } from '../support/session.js';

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
  // Shown once, beside the buttons; no toast repeats it.
  await page.locator('.commit-error', { hasText: '提交信息不能为空' }).waitFor();
  assert.equal(await page.locator('.toast').count(), 0);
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

  await page.locator('.commit-error', { hasText: '待提交文件已变化，请确认刷新后的列表：notes.txt' }).waitFor();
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
  const message = await failure.locator('.op-text .error-sentence').textContent();
  assert.equal(message, '推送失败：远端已有新提交，请先 Pull 同步后再 Push');
  // Below the sentence, folded, what Git itself said; no toast repeats it.
  const details = failure.locator('details.error-details');
  assert.equal(await details.count(), 1);
  assert.match(await details.locator('pre').textContent(), /\[rejected\]/);
  assert.equal(await page.locator('.toast-error').count(), 0);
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

  // A tracked file is not offered ignoring; the page says what it takes instead.
  await page.click('.file-row[data-path="notes.txt"]');
  await page.locator('.diff-note', { hasText: 'git rm --cached' }).waitFor();
  assert.equal(await page.locator('.diff-actions .btn', { hasText: '忽略' }).count(), 0);

  write(repos.modify, 'scratch.log', 'temporary\n');
  await page.keyboard.press('r');
  await page.locator('.file-row[data-path="scratch.log"]').waitFor();
  await page.click('.file-row[data-path="scratch.log"]');
  await page.click('.diff-actions .btn:has-text("忽略此文件")');
  await toast(page, '已添加到 .gitignore：scratch.log').waitFor();
  assert.equal(read(repos.modify, '.gitignore'), 'docs/\nscratch.log\n');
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

test('files that appear on a later read start unticked and marked new; unticked files stay unticked', async (t) => {
  const { page, workspace } = await openSession(t);
  const { ids, repos } = workspace;
  await selectRepo(page, ids.modify);
  await eventually(async () => (await fileRows(page)).length === 3);
  await setChecked(page, ['docs/new-page.md', 'src/app.js']);

  const checked = () => page.locator('.file-row').evaluateAll((rows) =>
    rows.filter((r) => r.querySelector('input').checked).map((r) => r.dataset.path));
  const fresh = () => page.locator('.file-row.is-fresh').evaluateAll((rows) => rows.map((r) => r.dataset.path));

  // Read again by "r", and by the window coming back into view.
  write(repos.modify, 'later.txt', 'written elsewhere\n');
  await page.keyboard.press('r');
  await eventually(async () => (await fileRows(page)).includes('later.txt'));
  assert.deepEqual(await checked(), ['docs/new-page.md', 'src/app.js']);
  assert.deepEqual(await fresh(), ['later.txt']);
  assert.equal(await page.locator('.file-row[data-path="later.txt"] .side-fresh').textContent(), '新');
  assert.equal(await page.locator('.files-summary').textContent(), '已选 2 / 4 个文件 · 1 个新文件未勾选');
  await page.click('.file-row[data-path="src/app.js"]');
  await page.locator('.diff-single .dl-add').first().waitFor();
  assert.doesNotMatch(await page.locator('.detail').textContent(), /null|undefined|NaN/);

  write(repos.modify, 'focus.txt', 'also elsewhere\n');
  await eventually(async () => {
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    return (await fileRows(page)).includes('focus.txt');
  });
  assert.deepEqual(await checked(), ['docs/new-page.md', 'src/app.js']);
  assert.deepEqual(await fresh(), ['focus.txt', 'later.txt']);

  // Opening a new file means it has been seen; it stays unticked.
  await page.click('.file-row[data-path="later.txt"]');
  assert.deepEqual(await fresh(), ['focus.txt']);
  assert.deepEqual(await checked(), ['docs/new-page.md', 'src/app.js']);

  // The commit takes exactly what is ticked, and the new files are still there afterwards.
  await page.fill('.commit-message', '只提交勾选的文件');
  await page.keyboard.press('Control+Enter');
  await toast(page, '提交成功：2 个文件').waitFor();
  assert.deepEqual(git(repos.modify, 'show', '--name-only', '--format=', 'HEAD').split('\n'), ['docs/new-page.md', 'src/app.js']);
  await eventually(async () => (await fileRows(page)).join() === 'focus.txt,later.txt,notes.txt');
  assert.deepEqual(await checked(), []);
});

test('the tab and the list count files alike, and an action updates its row before the list is read again', async (t) => {
  const { page, workspace } = await openSession(t);
  const { ids, repos } = workspace;
  // notes.txt partly staged: one file, counted by the service both as staged and as modified.
  write(repos.modify, 'notes.txt', 'first line\nstaged line\n');
  git(repos.modify, 'add', 'notes.txt');
  write(repos.modify, 'notes.txt', 'first line\nstaged line\nworking line\n');

  // Hold the changes back for a moment: while they load, nothing says there are none.
  const diffHeld = await holdRequests(page, '**/api/repo/**/changes');
  await page.keyboard.press('r');
  await eventually(async () => (await row(page, ids.modify).locator('.tok-staged').count()) === 1);
  await row(page, ids.modify).click();
  await page.locator('.files-summary', { hasText: '正在读取改动…' }).waitFor();
  assert.doesNotMatch(await page.locator('.changes').textContent(), /没有改动|没有待提交的改动/);
  assert.equal(await page.locator('.tab-count').isVisible(), false);
  await diffHeld.release();

  await eventually(async () => (await fileRows(page)).length === 3);
  assert.equal(await page.locator('#tab-changes .tab-count').textContent(), '3');
  assert.equal(await page.locator('.files-summary').textContent(), '已选 3 / 3 个文件');
  assert.equal(await row(page, ids.modify).locator('.tok-staged').textContent(), '暂存1');
  assert.equal(await row(page, ids.modify).locator('.tok-modified').textContent(), '修改2');

  // From now on the list's own reads wait until released: what changes meanwhile comes from the
  // action's result.
  const listHeld = await holdRequests(page, '**/api/repos');
  await setChecked(page, ['notes.txt', 'src/app.js']);
  await page.click('.commit-actions .btn:has-text("暂存所选")');
  await toast(page, '已暂存 2 个文件').waitFor();
  await eventually(async () => (await row(page, ids.modify).locator('.tok-staged').textContent()) === '暂存2');
  assert.equal(await row(page, ids.modify).locator('.tok-modified').count(), 0);
  assert.equal(await row(page, ids.modify).locator('.action-badge').first().textContent(), '待暂存');
  assert.equal(await page.locator('#tab-changes .tab-count').textContent(), '3');

  await page.fill('.commit-message', '两个文件');
  await setChecked(page, ['notes.txt', 'src/app.js', 'docs/new-page.md']);
  await page.click('.commit-actions .btn-primary');
  await toast(page, '提交成功：3 个文件').waitFor();
  await eventually(async () => (await row(page, ids.modify).locator('.action-badge').first().textContent()) === '干净');
  assert.equal(await row(page, ids.modify).locator('.tok').count(), 0);
  assert.equal(await page.locator('#tab-changes .tab-count').isVisible(), false);
  assert.equal(await page.locator('.chip[data-state="clean"] b').textContent(), '2');

  // Push: the row stops saying 待推送 as soon as Git accepted it.
  await row(page, ids.push).click();
  await page.click('.repo-head-actions .btn:has-text("推送")');
  await page.locator('.op-output .op-head', { hasText: '推送完成' }).waitFor();
  await eventually(async () => (await row(page, ids.push).locator('.action-badge').first().textContent()) === '干净');
  assert.equal(await row(page, ids.push).locator('.tok-ahead').count(), 0);

  // Released, the list's reads confirm what the page already shows.
  await listHeld.release();
  await page.keyboard.press('r');
  await eventually(async () => (await row(page, ids.modify).getAttribute('class')).includes('state-clean'));
  assert.equal(await row(page, ids.push).locator('.action-badge').first().textContent(), '干净');
});

test('a failure is shown once, in Chinese, with Git\'s own words folded under 详细信息', async (t) => {
  const { page, workspace, server, quiet } = await openSession(t);
  const { ids, repos } = workspace;
  // A branch that was never pushed: a plain "git push" is refused by Git in English.
  git(repos.push, 'checkout', '-q', '-b', 'topic');
  await page.keyboard.press('r');
  await row(page, ids.push).click();
  await page.locator('.fact-branch', { hasText: 'topic' }).waitFor();
  await page.click('.repo-head-actions .btn:has-text("推送")');

  const failure = page.locator('.op-output.is-error');
  await failure.waitFor();
  assert.equal(await failure.locator('.error-sentence').textContent(),
    '推送失败：当前分支还没有上游分支，请先点击“发布分支”发布它');
  const details = failure.locator('details.error-details');
  assert.equal(await details.locator('summary').textContent(), '详细信息');
  assert.equal(await details.evaluate((el) => el.open), false);
  assert.equal(await details.locator('pre').isVisible(), false);
  await details.locator('summary').click();
  assert.match(await details.locator('pre').textContent(), /^fatal: The current branch topic has no upstream branch/);
  assert.equal(await page.locator('.toast-error').count(), 0);

  // Another repository can be pushed and pulled while this one is busy.
  const pushHeld = await holdRequests(page, '**/api/repo/delta-push/push');
  await page.click('.repo-head-actions .btn:has-text("推送")');
  await page.locator('.repo-head-actions .btn[aria-busy="true"]').waitFor();
  await row(page, ids.pull).click();
  const pull = page.locator('.repo-head-actions .btn:has-text("拉取")');
  assert.equal(await pull.isDisabled(), false);
  await pull.click();
  await page.locator('.op-output .op-head', { hasText: '拉取完成' }).waitFor();
  const pushDone = page.waitForResponse((r) => r.url().endsWith('/api/repo/delta-push/push'));
  await pushHeld.release();
  await pushDone;

  // With the service gone, a failing refresh shows one toast however often it fails; it can be
  // closed, and it closes itself after a while.
  await page.clock.install();
  await server.stop();
  await page.keyboard.press('r');
  const gone = page.locator('.toast-error', { hasText: '无法连接本地服务' });
  await gone.waitFor();
  await page.keyboard.press('r');
  await page.keyboard.press('r');
  await quiet();
  assert.equal(await page.locator('.toast-error').count(), 1);
  await gone.locator('.toast-close').click();
  assert.equal(await page.locator('.toast-error').count(), 0);
  // (A toast under the pointer waits for it to leave.)
  await page.mouse.move(10, 10);
  await page.keyboard.press('r');
  await gone.waitFor();
  await eventually(async () => {
    await page.clock.fastForward(13000);
    return (await page.locator('.toast-error').count()) === 0;
  });
});
