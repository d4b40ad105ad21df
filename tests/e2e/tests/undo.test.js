import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { read, tempDir } from '../support/git-fixtures.js';
import { closeSharedBrowser, eventually, openSession, row } from '../support/session.js';

after(closeSharedBrowser);

const fileRows = (page) => page.locator('.file-row').evaluateAll((rows) => rows.map((r) => r.dataset.path));

async function openRowMenu(page, file) {
  await page.locator(`.file-row[data-path="${file}"] .row-menu-button`).click();
}

test('discarding a file asks first, names it, and cancelling leaves it alone', async (t) => {
  const trashHome = tempDir('data-home');
  t.after(() => fs.rmSync(trashHome, { recursive: true, force: true }));
  const { page, workspace, pageErrors } = await openSession(t, { env: { XDG_DATA_HOME: trashHome } });
  const { ids, repos } = workspace;
  await row(page, ids.modify).click();
  await eventually(async () => (await fileRows(page)).length === 3);
  const edited = read(repos.modify, 'notes.txt');

  await openRowMenu(page, 'notes.txt');
  await page.getByRole('menuitem', { name: '放弃改动…' }).click();
  const dialog = page.locator('dialog.confirm-dialog');
  await dialog.waitFor();
  assert.match(await dialog.locator('.confirm-text').textContent(), /notes\.txt/);
  await dialog.getByRole('button', { name: '取消' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(read(repos.modify, 'notes.txt'), edited);
  assert.deepEqual(await fileRows(page), ['docs/new-page.md', 'notes.txt', 'src/app.js']);

  // Confirmed: the file is back at its committed content and leaves the list.
  await openRowMenu(page, 'notes.txt');
  await page.getByRole('menuitem', { name: '放弃改动…' }).click();
  await dialog.getByRole('button', { name: '放弃改动' }).click();
  await eventually(async () => !(await fileRows(page)).includes('notes.txt'));
  assert.equal(read(repos.modify, 'notes.txt'), 'first line\n');

  // An untracked file goes to the trash, named in the question too.
  await openRowMenu(page, 'docs/new-page.md');
  await page.getByRole('menuitem', { name: '丢弃（移到回收站）…' }).click();
  assert.match(await dialog.locator('.confirm-text').textContent(), /docs\/new-page\.md/);
  await dialog.getByRole('button', { name: '移到回收站' }).click();
  await eventually(async () => !(await fileRows(page)).includes('docs/new-page.md'));
  assert.equal(fs.existsSync(path.join(repos.modify, 'docs/new-page.md')), false);
  assert.equal(fs.readFileSync(path.join(trashHome, 'Trash', 'files', 'new-page.md'), 'utf8'), '# 新页面\n内容\n');
  assert.deepEqual(pageErrors, []);
});
