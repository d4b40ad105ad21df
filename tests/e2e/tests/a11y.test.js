import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import path from 'node:path';
import { advanceOrigin, git, makeConflict, makeRepo, write } from '../support/git-fixtures.js';
import { buildWorkspace } from '../support/workspace.js';
import { contrastFailures } from '../support/contrast.js';
import { closeSharedBrowser, eventually, openSession, row } from '../support/session.js';

after(closeSharedBrowser);

const active = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return {
    id: el.id,
    cls: el.className,
    role: el.getAttribute('role'),
    path: el.closest('.file-row')?.dataset.path ?? null,
    hash: el.dataset?.hash ?? null,
    outline: getComputedStyle(el).outlineStyle,
    text: el.textContent.trim().slice(0, 40),
  };
});

/** Presses `key` until `check(activeElement info)` holds; fails after `limit` presses. */
async function pressUntil(page, key, check, limit = 40) {
  for (let i = 0; i < limit; i += 1) {
    await page.keyboard.press(key);
    const info = await active(page);
    if (check(info)) return info;
  }
  throw new Error(`focus never reached the target with ${key}: ${JSON.stringify(await active(page))}`);
}

test('the keyboard walks list → file → diff → history, with a visible focus ring', async (t) => {
  const workspace = buildWorkspace();
  write(workspace.repos.modify, 'extra.txt', 'extra\n');
  git(workspace.repos.modify, 'add', 'extra.txt');
  git(workspace.repos.modify, 'commit', '-q', '-m', 'second commit', '-m', 'with a longer explanation');
  const { page } = await openSession(t, { workspace });
  const { ids } = workspace;

  // The repository list is one stop; the arrows choose, and assistive technology is told which.
  await pressUntil(page, 'Tab', (f) => f.id === 'repo-list');
  await page.keyboard.press('ArrowDown');
  const selectedId = await row(page, ids.modify).getAttribute('id');
  assert.equal(await page.locator('#repo-list').getAttribute('aria-activedescendant'), selectedId);
  assert.equal(await row(page, ids.modify).getAttribute('aria-selected'), 'true');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.locator('#repo-list').getAttribute('aria-activedescendant'), await row(page, ids.commit).getAttribute('id'));
  await page.keyboard.press('ArrowUp');
  await page.locator('.repo-title', { hasText: 'beta #1' }).waitFor();
  await page.locator('.file-row').first().waitFor();

  // Into the files: one stop for the whole list, arrows move, Enter opens, ← reaches the box.
  let focus = await pressUntil(page, 'Tab', (f) => f.cls.includes('file-open'));
  assert.equal(focus.path, 'docs/new-page.md');
  assert.notEqual(focus.outline, 'none');
  await page.keyboard.press('ArrowDown');
  focus = await active(page);
  assert.equal(focus.path, 'notes.txt');
  await page.keyboard.press('Enter');
  await page.locator('.diff-title', { hasText: 'notes.txt' }).waitFor();
  await page.keyboard.press('ArrowLeft');
  focus = await active(page);
  assert.equal(focus.path, 'notes.txt');
  assert.match(focus.cls, /^$/); // the check box itself
  await page.keyboard.press('Space');
  assert.equal(await page.locator('.files-summary').textContent(), '已选 2 / 3 个文件');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press(' ');
  await page.locator('.diff-title', { hasText: 'src/app.js' }).waitFor();

  // The diff pane takes the focus so the keyboard can scroll it.
  focus = await pressUntil(page, 'Tab', (f) => f.cls.includes('diff-body'));
  assert.equal(focus.role, 'region');
  assert.notEqual(focus.outline, 'none');

  // Back to the tabs: a tab list with arrow keys, each tab controlling its panel.
  focus = await pressUntil(page, 'Shift+Tab', (f) => f.role === 'tab');
  assert.equal(focus.id, 'tab-changes');
  await page.keyboard.press('ArrowRight');
  focus = await active(page);
  assert.equal(focus.id, 'tab-history');
  assert.equal(await page.locator('#tab-history').getAttribute('aria-selected'), 'true');
  assert.equal(await page.locator('#panel-history').isVisible(), true);
  assert.equal(await page.locator('#panel-changes').isVisible(), false);
  assert.equal(await page.locator('#panel-history').getAttribute('aria-labelledby'), 'tab-history');

  // The commits: one stop, arrows move, Enter opens the message.
  await page.locator('.commit').nth(1).waitFor();
  focus = await pressUntil(page, 'Tab', (f) => f.cls.includes('commit'), 5);
  assert.equal(focus.hash, git(workspace.repos.modify, 'rev-parse', 'HEAD'));
  assert.notEqual(focus.outline, 'none');
  await page.keyboard.press('Enter');
  await page.locator('.commit.is-expanded .commit-body', { hasText: 'with a longer explanation' }).waitFor();
  await page.keyboard.press('ArrowDown');
  focus = await active(page);
  assert.equal(focus.hash, git(workspace.repos.modify, 'rev-parse', 'HEAD~1'));
  await page.keyboard.press('ArrowLeft'); // no effect outside the tab list
  await page.keyboard.press('Shift+Tab');
  focus = await active(page);
  assert.equal(focus.id, 'tab-history');
  await page.keyboard.press('Home');
  assert.equal((await active(page)).id, 'tab-changes');
});

test('every text and badge reaches 4.5:1 contrast in the light and the dark theme', async (t) => {
  const workspace = buildWorkspace();
  makeConflict(workspace.root, 'merging');
  makeRepo(workspace.root, 'local-only'); // 未发布
  advanceOrigin(path.join(workspace.origins, 'delta-push.git'), workspace.origins, 'x.txt', 'x\n', 'elsewhere');
  git(workspace.repos.push, 'fetch', '-q'); // 已分叉
  const { page, api } = await openSession(t, { workspace });
  const { ids } = workspace;
  const encode = (id) => id.split('/').map(encodeURIComponent).join('/');
  // A stage of every colour somewhere in the list.
  const stages = ['idea', 'demo', 'developed', 'online', 'offline'];
  const gitIds = [ids.modify, ids.commit, ids.push, ids.pull, ids.clean];
  for (let i = 0; i < stages.length; i += 1) {
    await api.post(`/api/repo/${encode(gitIds[i])}/metadata`, { stage: stages[i], description: `说明 ${i}` });
  }

  const seen = [];
  for (const scheme of ['light', 'dark']) {
    // Without motion: a button's background fading into the new theme is no state a user reads.
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
    await page.keyboard.press('r');
    await row(page, 'merging').waitFor();
    const views = [];
    views.push(['list and empty detail', await page.evaluate(contrastFailures)]);

    await row(page, ids.modify).click();
    await page.locator('.file-row').nth(2).waitFor();
    await page.locator('.diff-body .dl-add mark').first().waitFor();
    await page.fill('.commit-message', '   ');
    await page.click('.commit-actions .btn-primary');
    await page.locator('.commit-error').waitFor();
    views.push(['changes overview with an error', await page.evaluate(contrastFailures)]);

    await page.click('.file-row[data-path="src/app.js"]');
    await page.locator('.diff-single .dl-add mark').waitFor();
    views.push(['single-file diff', await page.evaluate(contrastFailures)]);

    await page.click('.file-row[data-path="docs/new-page.md"]');
    await page.locator('.diff-actions .btn', { hasText: '忽略此文件' }).waitFor();
    views.push(['untracked file', await page.evaluate(contrastFailures)]);

    await row(page, 'merging').click();
    await page.locator('.file-row .side-conflict').waitFor();
    views.push(['conflict', await page.evaluate(contrastFailures)]);

    await row(page, ids.push).click();
    await page.click('#tab-history');
    await page.locator('.commit .ref-tag').first().waitFor();
    views.push(['history', await page.evaluate(contrastFailures)]);
    await page.click('#tab-changes');

    await row(page, 'work').click();
    await page.locator('.group-view').waitFor();
    views.push(['group folder', await page.evaluate(contrastFailures)]);

    await page.click('#open-stage-editor');
    await page.locator('dialog.stage-editor .stage-row').first().waitFor();
    views.push(['stage editor', await page.evaluate(contrastFailures)]);
    await page.keyboard.press('Escape');

    for (const [view, { checked, failures }] of views) {
      seen.push(`${scheme}/${view}: ${checked}`);
      assert.ok(checked > 20, `${scheme}/${view}: only ${checked} texts found`);
      assert.deepEqual(failures, [], `${scheme}/${view}`);
    }
  }
  t.diagnostic(`texts checked: ${seen.join(', ')}`);
});

test('markup in file names, commit messages and descriptions shows as text', async (t) => {
  const workspace = buildWorkspace();
  const name = '<img src=x onerror=window.injected=1>';
  const repo = makeRepo(workspace.root, name, [
    { files: { 'a.txt': 'a\n' }, message: '<b>bold</b> & <script>window.injected=2</script>' },
  ]);
  write(repo, '<i>file</i>.txt', '<em>content</em>\n');
  const { page, api } = await openSession(t, { workspace });
  await api.post(`/api/repo/${encodeURIComponent(name)}/metadata`, { stage: '', description: '<u>描述</u>' });
  await page.keyboard.press('r');

  const repoRow = row(page, name);
  await repoRow.locator('.row-desc', { hasText: '<u>描述</u>' }).waitFor();
  assert.equal(await repoRow.locator('.repo-name').textContent(), name);
  await repoRow.click();
  await page.locator('.repo-title', { hasText: name }).waitFor();
  await page.locator('.file-row[data-path="<i>file</i>.txt"]').click();
  await page.locator('.diff-body .dl-add .code', { hasText: '+<em>content</em>' }).waitFor();
  assert.equal(await page.locator('.diff-title').first().textContent(), '<i>file</i>.txt');
  await page.click('#tab-history');
  await page.locator('.commit-subject', { hasText: '<b>bold</b> & <script>window.injected=2</script>' }).waitFor();

  const injected = await page.evaluate(() => ({
    flag: window.injected ?? null,
    tags: document.querySelectorAll('#repo-list img, #repo-list u, .detail img, .detail i, .detail em, .detail b, .detail u, .detail script').length,
  }));
  assert.deepEqual(injected, { flag: null, tags: 0 });
});
