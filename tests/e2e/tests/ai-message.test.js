import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { startFakeAi } from '../support/fake-ai.js';
import { git, write } from '../support/git-fixtures.js';
import { closeSharedBrowser, eventually, openSession, row } from '../support/session.js';

after(closeSharedBrowser);

const fileRows = (page) => page.locator('.file-row').evaluateAll((rows) => rows.map((r) => r.dataset.path));

// The session's service talks to a fake AI service on this machine (a local host needs no key).
async function aiSession(t) {
  const ai = await startFakeAi();
  t.after(() => ai.stop());
  const session = await openSession(t);
  const saved = await session.api.post('/api/config', {
    scan_root: session.workspace.root,
    ai: { provider_type: 'ollama', base_url: ai.baseUrl, protocol: 'chat', model: 'e2e-model' },
  });
  assert.equal(saved.success, true, JSON.stringify(saved));
  return { ...session, ai };
}

async function openRepo(page, id, count) {
  await row(page, id).click();
  await page.locator('.repo-detail .tabs').waitFor();
  await eventually(async () => (await fileRows(page)).length === count);
}

const commitCount = (repo) => git(repo, 'rev-list', '--count', 'HEAD');

test('the preview shows what would be sent; confirming fills the message box and commits nothing', async (t) => {
  const { page, workspace, ai, pageErrors } = await aiSession(t);
  const repo = workspace.repos.modify;
  fs.writeFileSync(path.join(repo, 'logo.png'), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 1, 2, 3]));
  const commits = commitCount(repo);
  await openRepo(page, workspace.ids.modify, 4);

  await page.click('button:has-text("AI 生成提交说明")');
  const dialog = page.locator('.ai-dialog');
  await dialog.locator('.ai-facts').waitFor();
  assert.equal(await dialog.locator('.ai-provider').textContent(), 'Ollama · e2e-model');
  assert.equal(await dialog.locator('.ai-file-count').textContent(), '4 个');
  assert.equal((await dialog.locator('.ai-fingerprint').textContent()).length, 12);
  assert.match(await dialog.locator('.ai-fingerprint').getAttribute('title'), /^[0-9a-f]{64}$/);
  assert.match(await dialog.locator('.ai-described').textContent(), /logo\.png · image\/png · 8 字节/);
  assert.equal(await dialog.locator('.ai-secrets').count(), 0);
  assert.equal(ai.requests.length, 0, 'the preview sends nothing');

  // Waiting is shown and can be stopped; the preview comes back and nothing is filled in.
  ai.answerWith(() => ({ delayMs: 3000 }));
  await dialog.locator('button:has-text("发送并生成")').click();
  await dialog.locator('.ai-status', { hasText: '正在等待 AI 生成提交说明' }).waitFor();
  await dialog.locator('button:has-text("取消等待")').click();
  await dialog.locator('button:has-text("发送并生成")').waitFor();
  assert.equal(await page.locator('.commit-message').inputValue(), '');

  ai.answerWith(null);
  ai.text = '```text\n调整问候语并补充说明页面\n```';
  await dialog.locator('button:has-text("发送并生成")').click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await page.locator('.commit-message').inputValue(), '调整问候语并补充说明页面');
  const last = JSON.parse(ai.requests.at(-1).body);
  assert.equal(last.model, 'e2e-model');
  assert.match(last.messages[1].content, /^仓库：beta #1\n本次选择的文件：\n/);
  assert.equal(commitCount(repo), commits, 'generating a message never commits');
  assert.deepEqual(pageErrors, []);
});

test('a file changed after the preview is refused and a fresh preview is offered', async (t) => {
  const { page, workspace, ai } = await aiSession(t);
  const repo = workspace.repos.modify;
  await openRepo(page, workspace.ids.modify, 3);
  await page.click('button:has-text("AI 生成提交说明")');
  const dialog = page.locator('.ai-dialog');
  await dialog.locator('.ai-facts').waitFor();
  const first = await dialog.locator('.ai-fingerprint').getAttribute('title');

  write(repo, 'notes.txt', 'first line\nsecond line\nedited after the preview\n');
  await dialog.locator('button:has-text("发送并生成")').click();
  await dialog.locator('.ai-error', { hasText: '文件内容已发生变化，请重新预览并确认' }).waitFor();
  assert.equal(ai.requests.length, 0);

  await dialog.locator('button:has-text("重新预览")').click();
  await dialog.locator('.ai-facts').waitFor();
  assert.notEqual(await dialog.locator('.ai-fingerprint').getAttribute('title'), first);
  ai.text = '记录预览后的修改';
  await dialog.locator('button:has-text("发送并生成")').click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await page.locator('.commit-message').inputValue(), '记录预览后的修改');
  assert.equal(ai.requests.length, 1);
});

test('likely secrets are shown by place and kind, and sending them takes a second confirmation', async (t) => {
  const { page, workspace, ai } = await aiSession(t);
  const repo = workspace.repos.modify;
  const key = 'AKIA' + 'QX7Z2M4K9B3N6P8R';
  write(repo, 'deploy.env', `REGION=eu\nAWS_ACCESS_KEY_ID=${key}\n`);
  await openRepo(page, workspace.ids.modify, 4);
  await page.click('button:has-text("AI 生成提交说明")');
  const dialog = page.locator('.ai-dialog');
  const alert = dialog.locator('.ai-secrets[role=alert]');
  await alert.waitFor();
  assert.match(await alert.textContent(), /发现 1 处疑似密钥/);
  assert.match(await alert.textContent(), /deploy\.env 第 2 行：AWS 访问密钥/);
  assert.equal((await page.content()).includes(key), false, 'the page never shows the value');

  // Declining the second question sends nothing.
  await dialog.locator('button:has-text("仍要发送")').click();
  const confirm = page.locator('.confirm-dialog');
  await confirm.locator('button:has-text("取消")').click();
  await confirm.waitFor({ state: 'detached' });
  assert.equal(ai.requests.length, 0);

  ai.text = '更新部署配置';
  await dialog.locator('button:has-text("仍要发送")').click();
  await confirm.locator('button:has-text("确认发送")').click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await page.locator('.commit-message').inputValue(), '更新部署配置');
  assert.equal(ai.requests.length, 1);
});

test('files with likely secrets can be left out: the rest is previewed afresh and sent, and stays selected for the commit', async (t) => {
  const { page, workspace, ai, pageErrors } = await aiSession(t);
  const repo = workspace.repos.modify;
  const password = 'Zx8kq2Lw9vB4nR7tY1mP';
  write(repo, 'three.env', `APP_ENV=production\r\nDB_PASSWORD=${password}\r\nLOG_LEVEL=info\r\n`);
  await openRepo(page, workspace.ids.modify, 4);
  await page.click('button:has-text("AI 生成提交说明")');
  const dialog = page.locator('.ai-dialog');
  const alert = dialog.locator('.ai-secrets[role=alert]');
  await alert.waitFor();
  assert.match(await alert.textContent(), /three\.env 第 2 行：疑似写入代码的密码或密钥/);
  assert.equal(await dialog.locator('.ai-file-count').textContent(), '4 个');
  const whole = await dialog.locator('.ai-fingerprint').getAttribute('title');

  await dialog.locator('button:has-text("排除这些文件")').click();
  await dialog.locator('.ai-excluded').waitFor();
  assert.match(await dialog.locator('.ai-excluded').textContent(), /已排除 1 个文件.*three\.env/);
  assert.equal(await dialog.locator('.ai-secrets').count(), 0);
  assert.equal(await dialog.locator('.ai-file-count').textContent(), '3 个');
  const listed = await dialog.locator('.ai-files li').allTextContents();
  assert.equal(listed.includes('three.env'), false, listed.join(','));
  assert.notEqual(await dialog.locator('.ai-fingerprint').getAttribute('title'), whole);
  assert.equal(ai.requests.length, 0);

  ai.text = '调整问候语';
  await dialog.locator('button:has-text("发送并生成")').click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await page.locator('.commit-message').inputValue(), '调整问候语');
  assert.equal(ai.requests.length, 1);
  const sent = ai.requests[0].body;
  assert.equal(sent.includes('three.env'), false);
  assert.equal(sent.includes(password), false);
  assert.match(sent, /notes\.txt/);
  const box = page.locator('.file-row[data-path="three.env"] input[type=checkbox]');
  assert.equal(await box.isChecked(), true, 'leaving a file out of the request keeps it in the commit');
  assert.deepEqual(pageErrors, []);
});
