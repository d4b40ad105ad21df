import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, test } from 'node:test';
import { startFakeAi } from '../support/fake-ai.js';
import { closeSharedBrowser, eventually, openSession, toast } from '../support/session.js';
import { makeRepo, tempDir, write } from '../support/git-fixtures.js';
import { filesContaining, privateKeyring } from '../support/secrets.js';

after(closeSharedBrowser);

async function openSettings(page) {
  await page.click('#open-settings');
  const dialog = page.locator('dialog.settings-dialog');
  // The dialog is busy until the current values have replaced those of the last opening.
  await eventually(async () => (await dialog.getAttribute('aria-busy')) === null);
  assert.notEqual(await dialog.locator('[name="scan_root"]').inputValue(), '');
  return dialog;
}

test('settings: connection defaults, key state, test, save, clear; the key never shows', { skip: !privateKeyring && 'needs tests/keyring/with_keyring.sh' }, async (t) => {
  const remote = await startFakeAi({ host: '127.0.0.2', text: '连接正常' });
  t.after(() => remote.stop());
  const key = 'sk-page-test-5b1d9e';
  const { page, api, server, workspace } = await openSession(t);

  let dialog = await openSettings(page);
  assert.equal(await dialog.locator('[name="scan_root"]').inputValue(), workspace.root);
  assert.equal(await dialog.locator('[name="ignored_patterns"]').inputValue(), '.DS_Store\nDS_Store\nThumbs.db\ndesktop.ini');
  assert.equal(await dialog.locator('[name="provider_type"]').inputValue(), 'deepseek');
  assert.equal(await dialog.locator('.settings-key-state').textContent(), '当前连接尚未保存密钥');
  await dialog.locator('.settings-system-proxy', { hasText: 'Git 自身没有配置代理' }).waitFor();

  // A provider fills in its address, interface and model; a local one needs no key.
  await dialog.locator('[name="provider_type"]').selectOption('ollama');
  assert.equal(await dialog.locator('[name="base_url"]').inputValue(), 'http://localhost:11434/v1');
  assert.equal(await dialog.locator('[name="protocol"]').inputValue(), 'chat');
  assert.equal(await dialog.locator('.settings-key-state').textContent(), '本地服务无需密钥');

  // A typed key is tested as typed and saved nowhere.
  await dialog.locator('[name="provider_type"]').selectOption('custom');
  await dialog.locator('[name="base_url"]').fill(remote.baseUrl);
  await dialog.locator('[name="protocol"]').selectOption('responses');
  await dialog.locator('[name="model"]').fill('m-page');
  await dialog.locator('[name="ai_api_key"]').fill(key);
  await dialog.locator('.settings-key-row .btn', { hasText: '测试连接' }).click();
  await dialog.locator('.settings-test-result', { hasText: 'AI 连接正常' }).waitFor();
  assert.equal(remote.requests.at(-1).path, '/v1/responses');
  assert.equal(remote.requests.at(-1).headers.authorization, `Bearer ${key}`);
  assert.equal((await api.get('/api/config')).ai.provider_type, 'deepseek');

  // A refusal shows in the dialog and saves nothing.
  await dialog.locator('[name="git_proxy"]').fill('127.0.0.1:7897');
  await dialog.locator('.dialog-foot .btn-primary').click();
  await dialog.locator('.dialog-error', { hasText: 'Git 网络代理格式应类似 http://127.0.0.1:7897' }).waitFor();
  await dialog.locator('[name="git_proxy"]').fill('');

  await dialog.locator('.dialog-foot .btn-primary').click();
  await toast(page, '设置已保存').waitFor();
  assert.equal(await dialog.isVisible(), false);
  let config = await api.get('/api/config');
  assert.deepEqual(config.ai, { provider_type: 'custom', base_url: remote.baseUrl, protocol: 'responses', model: 'm-page' });
  assert.equal(config.ai_has_key, true);

  // Reopened: the key field is empty and says a key is saved for this connection.
  dialog = await openSettings(page);
  assert.equal(await dialog.locator('[name="ai_api_key"]').inputValue(), '');
  assert.equal(await dialog.locator('.settings-key-state').textContent(), '已为当前连接保存密钥');
  assert.equal((await page.content()).includes(key), false);
  // The saved key is used for a test without a typed one.
  await dialog.locator('.settings-key-row .btn', { hasText: '测试连接' }).click();
  await eventually(() => remote.requests.length === 2);
  assert.equal(remote.requests.at(-1).headers.authorization, `Bearer ${key}`);
  // Another interface is another connection: the key does not count for it until saved.
  await dialog.locator('[name="protocol"]').selectOption('chat');
  assert.match(await dialog.locator('.settings-key-state').textContent(), /连接已修改/);
  await dialog.locator('[name="protocol"]').selectOption('responses');

  await dialog.locator('.settings-key-row .btn', { hasText: '清除密钥' }).click();
  await page.locator('dialog.confirm-dialog .btn-danger').click();
  await toast(page, '密钥已清除').waitFor();
  assert.equal(await dialog.locator('.settings-key-state').textContent(), '当前连接尚未保存密钥');
  config = await api.get('/api/config');
  assert.equal(config.ai_has_key, false);

  assert.deepEqual(filesContaining(server.home, key), []);
});

test('settings: Enter saves from a one-line field and starts a new line among the patterns', async (t) => {
  const { page, api, quiet } = await openSession(t);
  const before = (await api.get('/api/config')).ignored_patterns;
  const dialog = await openSettings(page);
  const patterns = dialog.locator('[name="ignored_patterns"]');
  await patterns.fill('*.log');
  await patterns.press('Enter');
  await patterns.pressSequentially('*.tmp');
  await quiet();
  assert.equal(await patterns.inputValue(), '*.log\n*.tmp');
  assert.equal(await dialog.evaluate((d) => d.open), true);
  assert.deepEqual((await api.get('/api/config')).ignored_patterns, before);

  const proxy = dialog.locator('[name="git_proxy"]');
  await proxy.fill('http://127.0.0.1:7897');
  await proxy.press('Enter');
  await toast(page, '设置已保存').waitFor();
  assert.equal(await dialog.evaluate((d) => d.open), false);
  const saved = await api.get('/api/config');
  assert.deepEqual(saved.ignored_patterns, ['*.log', '*.tmp']);
  assert.equal(saved.git_proxy, 'http://127.0.0.1:7897');
});

test('settings: a saved scan root and exclusion patterns change the list', async (t) => {
  const { page, workspace } = await openSession(t);
  const other = tempDir('other-root');
  t.after(() => fs.rmSync(other, { recursive: true, force: true }));
  const repo = makeRepo(other, 'only-repo');
  write(repo, 'keep.txt', 'kept\n');
  write(repo, 'debug.log', 'noise\n');
  const dialog = await openSettings(page);
  await dialog.locator('[name="scan_root"]').fill(other);
  await dialog.locator('[name="ignored_patterns"]').fill('*.log\n');
  await dialog.locator('.dialog-foot .btn-primary').click();
  await toast(page, '设置已保存').waitFor();
  assert.equal(await page.locator('#scan-root-path').textContent(), fs.realpathSync(other));
  await page.locator('.repo-row[data-id="only-repo"]').click();
  await page.locator('.file-row[data-path="keep.txt"]').waitFor();
  assert.equal(await page.locator('.file-row[data-path="debug.log"]').count(), 0);
  assert.equal(await page.locator(`.repo-row[data-id="${workspace.ids.clean}"]`).count(), 0);
});
