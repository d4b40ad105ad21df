import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { closeSharedBrowser, eventually, openSession } from '../support/session.js';

after(closeSharedBrowser);

const DOWNLOAD_PAGE = 'https://www.corvane.example/apps/tessary/download.html';

/**
 * The page checks for a release a few seconds after it starts; the fake clock brings that moment
 * forward (time runs on from wherever the page's timer was set).
 */
async function automaticCheck(page, done) {
  await eventually(async () => {
    await page.clock.fastForward(1000);
    return done();
  });
}

/** Answers the page's update checks with `answers()` and counts them. */
async function fakeUpdateCheck(page, answers) {
  const calls = { count: 0 };
  await page.route('**/api/update-check', (route) => {
    calls.count += 1;
    const { status, body } = answers();
    return route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) });
  });
  return calls;
}

test('"关于" shows the installed version, and a check that fails says why', async (t) => {
  let calls;
  const unreachable = '暂时无法连接官网：无法解析官网地址';
  const { page, api } = await openSession(t, {
    beforeLoad: async (p) => {
      await p.clock.install();
      calls = await fakeUpdateCheck(p, () => ({ status: 503, body: { error: unreachable } }));
    },
  });
  const { version } = await api.get('/api/app-version');
  assert.match(version, /^\d+\.\d+\.\d+$/);

  // The automatic check fails quietly.
  await automaticCheck(page, () => calls.count === 1);
  await page.click('#about-open');
  const dialog = page.locator('dialog.about-dialog');
  await dialog.locator('#about-version', { hasText: version }).waitFor();
  assert.equal(await page.locator('.update-notice').count(), 0);

  await dialog.locator('button', { hasText: '检查更新' }).click();
  await dialog.locator('.about-status', { hasText: unreachable }).waitFor();
  await dialog.locator('button', { hasText: '关闭' }).click();
  await dialog.waitFor({ state: 'detached' });
});

test('a newer release shows a notice with its notes that opens the download page and can be put off', async (t) => {
  let answer = {
    current_version: '0.1.0', latest_version: '0.2.0', update_available: true,
    title: 'Tessary 0.2.0 正式版', summary: '推送失败时给出更清楚的提示', download_page: DOWNLOAD_PAGE,
  };
  let calls;
  const { page, quiet } = await openSession(t, {
    beforeLoad: async (p) => {
      await p.clock.install();
      calls = await fakeUpdateCheck(p, () => ({ status: 200, body: answer }));
      await p.context().route('https://www.corvane.example/**', (route) =>
        route.fulfill({ contentType: 'text/html', body: '<title>下载</title>' }));
    },
  });
  const notice = page.locator('.update-notice');
  await automaticCheck(page, () => calls.count === 1);
  await notice.locator('strong', { hasText: '发现新版本 Tessary 0.2.0 正式版' }).waitFor();
  assert.equal(await notice.locator('.update-notice-notes').textContent(), '推送失败时给出更清楚的提示');

  // Without the window's bridge the browser opens the page itself.
  const [opened] = await Promise.all([page.waitForEvent('popup'), notice.locator('button', { hasText: '前往下载' }).click()]);
  await opened.waitForLoadState();
  assert.equal(opened.url(), DOWNLOAD_PAGE);
  await opened.close();

  // Put off: the same release is not announced again on the next start.
  await notice.locator('button[aria-label="暂不更新"]').click();
  await notice.waitFor({ state: 'detached' });
  await page.reload();
  await automaticCheck(page, () => calls.count === 2);
  await quiet();
  assert.equal(await page.locator('.update-notice').count(), 0);

  // A later release is. Its title is missing and its notes are not text: the page names the
  // version and leaves the notes out.
  answer = { ...answer, latest_version: '0.3.0', title: null, summary: { text: '?' } };
  await page.reload();
  await automaticCheck(page, () => calls.count === 3);
  await notice.locator('strong', { hasText: '发现新版本 Tessary 0.3.0' }).waitFor();
  assert.equal(await notice.locator('.update-notice-notes').count(), 0);

  // Nothing new: "关于" says the version is current, and the notice of 0.3.0 goes.
  answer = { ...answer, latest_version: '0.1.0', update_available: false };
  await page.click('#about-open');
  await page.locator('dialog.about-dialog button', { hasText: '检查更新' }).click();
  await page.locator('.about-status', { hasText: '已是最新版本' }).waitFor();
  assert.equal(await notice.count(), 0);
});
