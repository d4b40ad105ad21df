import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { closeSharedBrowser, eventually, openSession, row, toast } from '../support/session.js';

after(closeSharedBrowser);

test('a repository\'s stage and description are saved and shown in its row', async (t) => {
  const { page, api, workspace } = await openSession(t);
  const { ids } = workspace;
  await row(page, ids.clean).click();
  const select = page.locator('.stage-select');
  await select.waitFor();
  assert.deepEqual(await select.locator('option').allTextContents(),
    ['未设置', '初步构思', '已完成 Demo', '开发完成', '已上线', '已下线']);

  await select.selectOption('demo');
  await toast(page, '项目阶段已更新').waitFor();
  const pill = row(page, ids.clean).locator('.stage-pill');
  await eventually(async () => (await pill.textContent()) === '已完成 Demo');
  assert.match(await pill.getAttribute('class'), /stage-purple/);

  await page.fill('.description', '  给团队用的小工具  ');
  await page.click('.meta-desc-actions .btn');
  await toast(page, '项目概述已保存').waitFor();
  await row(page, ids.clean).locator('.row-desc', { hasText: '给团队用的小工具' }).waitFor();

  // Changing the stage afterwards keeps the description: the service stores both together.
  await select.selectOption('developed');
  await eventually(async () => (await pill.textContent()) === '开发完成');
  const saved = (await api.get('/api/repos')).repos.find((r) => r.id === ids.clean);
  assert.equal(saved.project_stage, 'developed');
  assert.equal(saved.project_description, '给团队用的小工具');
  assert.equal(await row(page, ids.clean).locator('.row-desc').textContent(), '给团队用的小工具');

  // The service's refusal reaches the user as written, and nothing changes.
  await page.fill('.description', '字'.repeat(201));
  await page.click('.meta-desc-actions .btn');
  // Shown once, under the fields it is about.
  await page.locator('.meta-error', { hasText: '项目概述不能超过 200 字' }).waitFor();
  assert.equal(await page.locator('.toast-error').count(), 0);
  const after = (await api.get('/api/repos')).repos.find((r) => r.id === ids.clean);
  assert.equal(after.project_description, '给团队用的小工具');
  assert.equal(after.project_stage, 'developed');
});

test('a description typed and left for another repository is saved, not dropped', async (t) => {
  const { page, api, workspace } = await openSession(t);
  const { ids } = workspace;
  await row(page, ids.clean).click();
  await page.locator('.description').waitFor();
  // Enter only adds a line break; nothing has been saved yet.
  await page.fill('.description', '离开前没有点保存');
  await page.locator('.description').press('Enter');
  await page.locator('.description').type('第二行');

  await row(page, ids.push).click();
  await toast(page, '项目概述已保存').waitFor();
  const saved = (await api.get('/api/repos')).repos.find((r) => r.id === ids.clean);
  assert.equal(saved.project_description, '离开前没有点保存\n第二行');
  await row(page, ids.clean).locator('.row-desc', { hasText: '离开前没有点保存' }).waitFor();

  await row(page, ids.clean).click();
  await eventually(async () => (await page.locator('.description').inputValue()) === '离开前没有点保存\n第二行');
  assert.equal(await page.locator('.meta-desc-actions .btn').isDisabled(), true);
});

test('the stage editor renames, recolours, reorders, adds and deletes, and reports cleared repositories', async (t) => {
  const { page, api, workspace } = await openSession(t);
  const { ids } = workspace;
  const encode = (id) => id.split('/').map(encodeURIComponent).join('/');
  await api.post(`/api/repo/${encode(ids.clean)}/metadata`, { stage: 'idea', description: '' });
  await api.post(`/api/repo/${encode(ids.commit)}/metadata`, { stage: 'online', description: '上线中' });
  await page.keyboard.press('r');
  await eventually(async () => (await row(page, ids.commit).locator('.stage-pill').textContent()) === '已上线');

  await page.click('#open-stage-editor');
  const dialog = page.locator('dialog.stage-editor');
  const rows = dialog.locator('.stage-row');
  await rows.first().waitFor();
  assert.equal(await rows.count(), 5);
  assert.equal(await rows.nth(0).locator('.usage').textContent(), '1 个仓库');

  await rows.nth(0).locator('.stage-label').fill('构思中');                     // rename idea
  await rows.nth(1).locator('.swatch[data-color="red"]').click();               // recolour demo
  await rows.nth(4).locator('.move-up').click();                                // offline above online
  await rows.nth(4).locator('.remove').click();                                 // delete online
  await dialog.locator('.dialog-warning', { hasText: '将删除 “已上线”，保存后 1 个仓库的阶段会被清除。' }).waitFor();
  await dialog.locator('.stage-add .btn').click();
  await rows.nth(4).locator('.stage-label').fill('维护中');
  await rows.nth(4).locator('.swatch[data-color="green"]').click();
  await dialog.locator('.dialog-foot .btn-primary').click();

  await toast(page, '项目阶段已保存，1 个仓库的阶段已清除').waitFor();
  assert.equal(await dialog.isVisible(), false);
  const { stages } = await api.get('/api/project-stages');
  assert.deepEqual(stages.map((s) => [s.label, s.color]),
    [['构思中', 'amber'], ['已完成 Demo', 'red'], ['开发完成', 'blue'], ['已下线', 'red'], ['维护中', 'green']]);
  assert.equal(stages[0].id, 'idea');
  assert.match(stages[4].id, /^custom-[0-9a-f]{32}$/);

  // The renamed stage keeps its repository; the deleted one leaves its repository without one.
  await eventually(async () => (await row(page, ids.clean).locator('.stage-pill').textContent()) === '构思中');
  await eventually(async () => (await row(page, ids.commit).locator('.stage-pill').textContent()) === '未设置');
  await row(page, ids.commit).click();
  await eventually(async () => (await page.locator('.stage-select option').allTextContents()).join() ===
    '未设置,构思中,已完成 Demo,开发完成,已下线,维护中');
});

test('the stage editor shows the service\'s refusal and keeps the dialog open', async (t) => {
  const { page, api } = await openSession(t);
  await page.click('#open-stage-editor');
  const dialog = page.locator('dialog.stage-editor');
  const rows = dialog.locator('.stage-row');
  await rows.first().waitFor();
  await rows.nth(1).locator('.stage-label').fill('初步构思');
  await dialog.locator('.dialog-foot .btn-primary').click();
  await dialog.locator('.dialog-error', { hasText: '项目阶段名称不能重复' }).waitFor();
  assert.equal(await dialog.isVisible(), true);
  const { stages } = await api.get('/api/project-stages');
  assert.equal(stages[1].label, '已完成 Demo');
});
