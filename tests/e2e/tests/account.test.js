import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, test } from 'node:test';
import { contrastFailures } from '../support/contrast.js';
import { deviceManifest, startFakeAccount } from '../support/fake-account.js';
import { git, makeRepo, tempDir } from '../support/git-fixtures.js';
import { closeSharedBrowser, eventually, openSession, row, toast } from '../support/session.js';
import { filesContaining, privateKeyring } from '../support/secrets.js';

after(closeSharedBrowser);

const SHOP_KEY = 'git.example.com/team/shop';
const TOOLS_KEY = 'git.example.com/team/tools';
const WIKI_KEY = 'git.example.com/team/wiki';

/** Two repositories with remotes (one over HTTPS, one scp-like) and one without any. */
function accountWorkspace() {
  const root = tempDir('account-root');
  const shop = makeRepo(root, 'shop');
  git(shop, 'remote', 'add', 'origin', 'https://deploy:s3cret@git.example.com/team/shop.git');
  const tools = makeRepo(root, 'tools');
  git(tools, 'remote', 'add', 'origin', 'git@git.example.com:team/tools.git');
  makeRepo(root, 'scratch');
  return { root, cleanup: () => fs.rmSync(root, { recursive: true, force: true }) };
}

/** What another computer of the same user uploaded an hour ago. */
function officeManifest(syncedAt) {
  return {
    schema_version: 1,
    device_id: '3f0c2a4e-8d1b-4c55-9a7e-2b6f1d0e9c11',
    device_name: '办公室电脑',
    platform: 'windows',
    synced_at: syncedAt,
    repositories: [
      { repository_key: SHOP_KEY, name: 'shop', remote_url: 'https://git.example.com/team/shop', description: '线上商城', stage: 'online' },
      { repository_key: TOOLS_KEY, name: 'tools', remote_url: 'https://git.example.com/team/tools', description: '', stage: '' },
      { repository_key: WIKI_KEY, name: 'wiki', remote_url: 'https://git.example.com/team/wiki', description: '团队文档', stage: 'idea' },
    ],
  };
}

/** Signs in the way a user does: 登录, the browser's round trip, and the page noticing it. */
async function signIn(page, account) {
  await page.locator('#account-login').click();
  const dialog = page.locator('dialog.login-dialog');
  await dialog.locator('.login-status', { hasText: '等待浏览器完成登录…' }).waitFor();
  const callback = account.approve();
  const reply = await fetch(callback);
  assert.match(await reply.text(), /登录成功，可以返回 Tessary。/);
  await page.locator('#account-sync').waitFor();
  assert.equal(await dialog.isVisible(), false);
}

test('account: sign in through the browser, compare with another device, apply, expire, sign out', { skip: !privateKeyring && 'needs tests/keyring/with_keyring.sh' }, async (t) => {
  const account = await startFakeAccount();
  t.after(() => account.stop());
  const workspace = accountWorkspace();
  const { page, api, server, quiet } = await openSession(t, { workspace, env: { TESSARY_ACCOUNT_API_BASE: account.baseUrl } });
  const stages = (await api.get('/api/project-stages')).stages;
  const labelOf = (id) => stages.find((s) => s.id === id).label;

  // Signed out: only 登录, and the service was not asked about a token that does not exist.
  const area = page.locator('#account-area');
  assert.equal(await area.locator('#account-login').textContent(), '登录');
  assert.equal(account.calls('GET', '/api/auth/me').length, 0);

  // 登录: the page waits and, without the window's bridge, offers the address as a link to open
  // in another tab; the page itself stays where it is.
  const startUrl = page.url();
  await page.clock.install();
  await page.locator('#account-login').click();
  const dialog = page.locator('dialog.login-dialog');
  await dialog.locator('.login-status', { hasText: '等待浏览器完成登录…' }).waitFor();
  const [request] = account.calls('POST', '/api/desktop-auth/request');
  assert.equal(request.body.redirect_uri, `${server.url}/api/auth/callback`);
  const link = dialog.locator('a.login-link');
  assert.equal(await link.getAttribute('href'), `https://www.corvane.example/desktop-authorize.html?state=${encodeURIComponent(request.body.state)}`);
  assert.equal(await link.getAttribute('target'), '_blank');
  assert.equal(await link.getAttribute('rel'), 'noopener');
  assert.equal(page.url(), startUrl);

  // While waiting the page asks for the status; 取消 stops that.
  const statusChecks = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/api/account/status') statusChecks.push(r);
  });
  await eventually(async () => {
    await page.clock.fastForward(1000);
    return statusChecks.length >= 1;
  });
  await dialog.locator('.dialog-foot .btn', { hasText: '取消' }).click();
  assert.equal(await dialog.isVisible(), false);
  await quiet();
  const polled = statusChecks.length;
  // Well past the next check the page would have made.
  await page.clock.runFor(5000);
  await quiet();
  assert.equal(statusChecks.length, polled);
  assert.equal(await area.locator('#account-login').isVisible(), true);

  // The browser's half: back to the callback address with the state and a code; the page notices.
  await signIn(page, account);
  const status = await api.get('/api/account/status');
  assert.equal(status.logged_in, true);
  assert.equal(await area.locator('.account-user').textContent(), '林晓');
  assert.equal(await area.locator('.account-device').textContent(), `本机：${status.device.device_name}`);
  assert.equal(await area.locator('#account-logout').textContent(), '退出登录');

  // The local values of one repository differ from what the office computer uploaded.
  await api.post('/api/repo/shop/metadata', { stage: 'demo', description: '本地说明' });
  const syncedAt = Date.now() - 3600 * 1000;
  account.put('device:3f0c2a4e-8d1b-4c55-9a7e-2b6f1d0e9c11', JSON.stringify(officeManifest(syncedAt)));

  // A refusal of the service reaches the user in its own words, its code folded underneath.
  account.failWith('GET', '/api/cloud-data', 500, { ok: false, error: { message: '云端资料服务维护中', code: 'MAINTENANCE' } });
  await page.locator('#account-sync').click();
  const refusal = toast(page, '云端资料服务维护中');
  await refusal.waitFor();
  assert.equal(await refusal.locator('.error-details pre').textContent(), '错误代码：MAINTENANCE');
  assert.equal(account.calls('POST', '/api/cloud-data').length, 0);

  await page.locator('#account-sync').click();
  const compare = page.locator('dialog.sync-dialog');
  await compare.waitFor();
  const counts = await compare.locator('.sync-count').evaluateAll((items) =>
    Object.fromEntries(items.map((li) => [li.dataset.status, li.querySelector('.sync-count-value').textContent])));
  assert.deepEqual(counts, { same: '0', different: '2', only_local: '0', only_remote: '1' });
  await compare.locator('.sync-facts', { hasText: '已上传本机 2 个仓库的资料；1 个仓库没有可用的远端地址，未参与同步。' }).waitFor();
  await compare.locator('.sync-devices', { hasText: '办公室电脑（windows，1 小时前同步，3 个仓库）' }).waitFor();

  // What was uploaded: this computer's two repositories, without the credentials in the address.
  const [upload] = account.calls('POST', '/api/cloud-data');
  assert.equal(upload.body.key, `device:${status.device.device_id}`);
  assert.deepEqual(upload.body.value.repositories.map((r) => [r.repository_key, r.stage, r.description]),
    [[SHOP_KEY, 'demo', '本地说明'], [TOOLS_KEY, '', '']]);
  assert.equal(upload.raw.includes('s3cret'), false);

  // The shop: this computer against the office. Nothing dates this computer's values (it never
  // synced before), so its own stay preselected; the user takes the office's.
  const shop = compare.locator(`.sync-item[data-key="${SHOP_KEY}"]`);
  assert.equal(await shop.locator('.sync-status').textContent(), '不同');
  const local = shop.locator('.sync-version.is-local');
  assert.match(await local.textContent(), new RegExp(`${labelOf('demo')}本地说明`));
  const office = shop.locator('.sync-version', { hasText: '办公室电脑' });
  assert.match(await office.locator('.sync-when').textContent(), /1 小时前同步/);
  assert.equal(await office.locator('.sync-stage').textContent(), labelOf('online'));
  assert.equal(await office.locator('.sync-desc').textContent(), '线上商城');
  assert.equal(await local.locator('input[type="radio"]').isChecked(), true);
  assert.equal(await compare.locator('.sync-pending').textContent(), '没有需要应用的选择');
  await office.locator('input[type="radio"]').check();
  assert.equal(await compare.locator('.sync-pending').textContent(), '将更新本机 1 个仓库');

  // Tools differ only by the address form (HTTPS here, SSH there): nothing to apply.
  const tools = compare.locator(`.sync-item[data-key="${TOOLS_KEY}"]`);
  await tools.locator('.sync-ask', { hasText: '无需应用' }).waitFor();
  // The wiki exists only in the cloud: listed under its count, with nothing to choose.
  const wiki = compare.locator(`.sync-item[data-key="${WIKI_KEY}"]`);
  assert.equal(await wiki.count(), 0);
  await compare.locator('.sync-count[data-status="only_remote"]').click();
  assert.equal(await wiki.locator('.sync-status').textContent(), '仅云端');
  assert.equal(await wiki.locator('input').count(), 0);

  await compare.locator('.sync-count[data-status="different"]').click();
  assert.equal(await wiki.count(), 0);

  // The comparison and the signed-in bar stay readable in both themes.
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    // Buttons fade to the theme's colours; measure once they have arrived.
    await eventually(() => page.evaluate(() => document.getAnimations().every((a) => !(a instanceof CSSTransition))));
    const { checked, failures } = await page.evaluate(contrastFailures);
    assert.ok(checked > 20, `${scheme}: only ${checked} texts found`);
    assert.deepEqual(failures, [], scheme);
  }
  await page.emulateMedia({ colorScheme: 'light' });

  // Keeping this computer's values leaves nothing to send; the keyboard moves the choice back.
  await local.locator('input[type="radio"]').check();
  assert.equal(await compare.locator('.sync-pending').textContent(), '没有需要应用的选择');
  assert.equal(await compare.locator('.dialog-foot .btn-primary').isDisabled(), true);
  await local.locator('input[type="radio"]').focus();
  await page.keyboard.press('ArrowDown');
  assert.equal(await office.locator('input[type="radio"]').isChecked(), true);

  await compare.locator('.dialog-foot .btn-primary', { hasText: '应用所选' }).click();
  await toast(page, '已更新本机 1 个仓库的阶段和概述').waitFor();
  assert.equal(await compare.isVisible(), false);
  const listed = (await api.get('/api/repos')).repos.find((r) => r.id === 'shop');
  assert.deepEqual([listed.project_stage, listed.project_description], ['online', '线上商城']);
  await row(page, 'shop').locator('.row-desc', { hasText: '线上商城' }).waitFor();

  // The session runs out at the service: the next sync leads back to 登录, saying so.
  account.expireSessions();
  await page.locator('#account-sync').click();
  await area.locator('#account-login').waitFor();
  assert.equal(await area.locator('.account-note').textContent(), '登录已失效，请重新登录');
  await toast(page, '请先登录 Corvane 账号').waitFor();
  assert.equal((await api.get('/api/account/status')).logged_in, false);

  // Signed in again, then out: the service is told, and the page is back to 登录.
  account.renewSessions();
  await signIn(page, account);
  assert.equal(await area.locator('.account-note').count(), 0);
  await page.locator('#account-logout').click();
  await area.locator('#account-login').waitFor();
  await toast(page, '已退出登录').waitFor();
  const [logout] = account.calls('POST', '/api/native/auth/logout');
  assert.match(logout.headers.authorization, /^Bearer tok-/);
  assert.equal((await api.get('/api/account/status')).logged_in, false);

  // No token ever reaches the page or a file of the program's.
  const content = await page.content();
  for (const token of account.tokens) {
    assert.equal(content.includes(token), false);
    assert.deepEqual(filesContaining(server.home, token), []);
  }
});

test('account: the preselected choices never lose this computer\'s values; counts filter, repositories can be left out, a refusal stays', { skip: !privateKeyring && 'needs tests/keyring/with_keyring.sh' }, async (t) => {
  const HOUR = 3600 * 1000;
  const lastSync = Date.now() - 2 * HOUR;
  // name: [this computer now, what it uploaded at its last sync (absent: never), the cloud's
  // values and when they were uploaded, which version is preselected]
  const cases = {
    'cloud-empty': [['demo', '本地说明'], ['demo', '本地说明'], ['', '', 'newer'], 'local'],
    'cloud-no-description': [['demo', '本地说明'], ['demo', '本地说明'], ['online', '', 'newer'], 'local'],
    older: [['demo', '本地说明'], ['demo', '本地说明'], ['online', '云端说明', 'older'], 'local'],
    'equal-time': [['demo', '本地说明'], ['demo', '本地说明'], ['online', '云端说明', 'equal'], 'local'],
    newer: [['demo', '本地说明'], ['demo', '本地说明'], ['online', '云端说明', 'newer'], 'cloud'],
    'edited-since': [['demo', '改过的说明'], ['demo', '本地说明'], ['online', '云端说明', 'newer'], 'local'],
    'empty-here': [['', ''], null, ['online', '云端说明', 'older'], 'cloud'],
    'half-empty-here': [['demo', ''], null, ['online', '云端说明', 'newer'], 'local'],
    alike: [['demo', '本地说明'], ['demo', '本地说明'], ['demo', '本地说明', 'newer'], 'same'],
  };
  const devices = {
    newer: [{ device_id: 'c0a8d0e2-0000-4000-8000-000000000001', device_name: '办公室电脑' }, lastSync + HOUR],
    equal: [{ device_id: 'c0a8d0e2-0000-4000-8000-000000000002', device_name: '旧平板' }, lastSync],
    older: [{ device_id: 'c0a8d0e2-0000-4000-8000-000000000003', device_name: '旧笔记本' }, lastSync - HOUR],
  };
  const keyOf = (name) => `git.example.com/team/${name}`;
  const root = tempDir('sync-choices');
  for (const name of Object.keys(cases)) {
    git(makeRepo(root, name), 'remote', 'add', 'origin', `git@git.example.com:team/${name}.git`);
  }
  const workspace = { root, cleanup: () => fs.rmSync(root, { recursive: true, force: true }) };
  const account = await startFakeAccount();
  t.after(() => account.stop());
  const { page, api } = await openSession(t, { workspace, env: { TESSARY_ACCOUNT_API_BASE: account.baseUrl } });
  await signIn(page, account);

  const thisComputer = (await api.get('/api/account/status')).device;
  const uploaded = {};
  const fromDevice = { newer: {}, equal: {}, older: {} };
  for (const [name, [[stage, description], last, [cloudStage, cloudDescription, when]]] of Object.entries(cases)) {
    await api.post(`/api/repo/${name}/metadata`, { stage, description });
    if (last) uploaded[keyOf(name)] = last;
    fromDevice[when][keyOf(name)] = [cloudStage, cloudDescription];
  }
  account.put(`device:${thisComputer.device_id}`, deviceManifest(thisComputer, lastSync, uploaded));
  for (const [when, [device, syncedAt]] of Object.entries(devices)) {
    account.put(`device:${device.device_id}`, deviceManifest(device, syncedAt, fromDevice[when]));
  }

  await page.locator('#account-sync').click();
  const compare = page.locator('dialog.sync-dialog');
  await compare.waitFor();
  // Only the differing repositories are listed at first; a count lists its group.
  const listed = () => compare.locator('.sync-item').evaluateAll((items) => items.map((li) => li.dataset.key));
  const differing = Object.keys(cases).filter((name) => cases[name][3] !== 'same').map(keyOf).sort();
  assert.deepEqual(await listed(), differing);
  assert.equal(await compare.locator('.sync-count[data-status="different"]').getAttribute('aria-pressed'), 'true');
  await compare.locator('.sync-count[data-status="same"]').click();
  assert.deepEqual(await listed(), [keyOf('alike')]);
  await compare.locator('.sync-count[data-status="only_local"]').click();
  await compare.locator('.sync-empty', { hasText: '没有仅在本机的仓库。' }).waitFor();
  await compare.locator('.sync-count[data-status="different"]').click();

  for (const [name, [, , , expected]] of Object.entries(cases)) {
    if (expected === 'same') continue;
    const item = compare.locator(`.sync-item[data-key="${keyOf(name)}"]`);
    const checked = await item.locator('.sync-version:has(input[type="radio"]:checked)');
    assert.equal(await checked.evaluate((label) => label.classList.contains('is-local')), expected === 'local', name);
    assert.equal(await item.locator('.sync-include input').isChecked(), expected === 'cloud', name);
  }
  assert.equal(await compare.locator('.sync-pending').textContent(), '将更新本机 2 个仓库');

  // Left out, a repository keeps this computer's values; taken back in, the cloud's again.
  const include = compare.locator(`.sync-item[data-key="${keyOf('newer')}"] .sync-include input`);
  await include.uncheck();
  assert.equal(await compare.locator('.sync-pending').textContent(), '将更新本机 1 个仓库');
  assert.equal(await compare.locator(`.sync-item[data-key="${keyOf('newer')}"] .is-local input`).isChecked(), true);
  await include.check();
  assert.equal(await compare.locator('.sync-pending').textContent(), '将更新本机 2 个仓库');

  // A repository gone since the sync: the refusal stays in the dialog until it is closed.
  fs.rmSync(`${root}/empty-here`, { recursive: true, force: true });
  const applyButton = compare.locator('.dialog-foot .btn-primary', { hasText: '应用所选' });
  await applyButton.click();
  const applyError = compare.locator('.sync-error');
  await applyError.locator('.error-sentence', { hasText: `本机找不到仓库：${keyOf('empty-here')}` }).waitFor();
  await applyError.locator('.inline-error-close').click();
  assert.equal(await applyError.isVisible(), false);
  git(makeRepo(root, 'empty-here'), 'remote', 'add', 'origin', 'git@git.example.com:team/empty-here.git');

  // Applying the defaults changes only what was newer or empty here.
  await applyButton.click();
  await toast(page, '已更新本机 2 个仓库的阶段和概述').waitFor();
  const repos = (await api.get('/api/repos')).repos;
  for (const [name, [[stage, description], , [cloudStage, cloudDescription], expected]] of Object.entries(cases)) {
    const repo = repos.find((r) => r.id === name);
    const wanted = expected === 'cloud' ? [cloudStage, cloudDescription] : [stage, description];
    assert.deepEqual([repo.project_stage, repo.project_description], wanted, name);
  }

  // A second clone of one remote refuses the sync naming both folders, and the refusal stays
  // on screen until it is closed.
  git(makeRepo(root, 'newer-copy'), 'remote', 'add', 'origin', 'git@git.example.com:team/newer.git');
  await page.clock.install();
  await page.locator('#account-sync').click();
  const refusal = page.locator('.toast-error', { hasText: '发现多个本机仓库使用同一个远端地址：ssh://git.example.com/team/newer，请先分开处理后再同步。' });
  await refusal.waitFor();
  assert.match(await refusal.locator('.error-sentence').textContent(), /涉及的文件夹：(newer、newer-copy|newer-copy、newer)$/);
  await page.mouse.move(0, 0);
  await page.clock.fastForward(60000);
  assert.equal(await refusal.isVisible(), true);
  await refusal.locator('.toast-close').click();
  assert.equal(await refusal.count(), 0);
});

test('account: in the window the sign-in page opens in the system browser; refusals and a lost session are shown', { skip: !privateKeyring && 'needs tests/keyring/with_keyring.sh' }, async (t) => {
  const account = await startFakeAccount({ user: { email: 'only-mail@corvane.example' } });
  t.after(() => account.stop());
  const workspace = accountWorkspace();
  // The window's bridge, as the desktop window offers it; it records what it was asked to open.
  const beforeLoad = (page) => page.addInitScript(() => {
    window.opened = [];
    window.tessary = {
      choose_directory: async () => null,
      open_external_url: async (url) => {
        window.opened.push(url);
        return true;
      },
    };
  });
  const { page } = await openSession(t, { workspace, beforeLoad, env: { TESSARY_ACCOUNT_API_BASE: account.baseUrl } });

  account.failWith('POST', '/api/desktop-auth/request', 503, { ok: false, error: { message: '账号服务暂时不可用', code: 'SERVICE_BUSY' } });
  await page.locator('#account-login').click();
  const refusal = toast(page, '账号服务暂时不可用');
  await refusal.waitFor();
  assert.equal(await refusal.locator('.error-details pre').textContent(), '错误代码：SERVICE_BUSY');
  assert.equal(await page.locator('dialog.login-dialog').isVisible(), false);

  await page.locator('#account-login').click();
  const dialog = page.locator('dialog.login-dialog');
  await dialog.locator('.login-hint', { hasText: '已在系统浏览器中打开 Corvane 登录页面' }).waitFor();
  assert.equal(await dialog.locator('a').count(), 0);
  const request = account.calls('POST', '/api/desktop-auth/request').at(-1);
  assert.deepEqual(await page.evaluate(() => window.opened),
    [`https://www.corvane.example/desktop-authorize.html?state=${encodeURIComponent(request.body.state)}`]);
  await (await fetch(account.approve())).text();
  await page.locator('#account-sync').waitFor();
  // A user value without a name shows its e-mail address.
  assert.equal(await page.locator('#account-area .account-user').textContent(), 'only-mail@corvane.example');

  // The program comes back (here: the page is loaded again) and the status check finds the token
  // refused: 登录 again, with the notice.
  account.expireSessions();
  await page.reload();
  await page.locator('#account-login').waitFor();
  assert.equal(await page.locator('#account-area .account-note').textContent(), '登录已失效，请重新登录');
  await toast(page, '账号登录已失效，请重新登录').waitFor();
  // The refused token went with that check: the next start has nothing to report and asks the
  // service nothing.
  const asked = account.calls('GET', '/api/auth/me').length;
  await page.reload();
  await page.locator('#account-login').waitFor();
  assert.equal(await page.locator('#account-area .account-note').count(), 0);
  assert.equal(account.calls('GET', '/api/auth/me').length, asked);
});
