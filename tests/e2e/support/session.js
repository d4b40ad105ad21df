// One test's world: a fixture scan root, the service on it, and a browser page showing it.

import { launchBrowser } from './browser.js';
import { startServer } from './server.js';
import { buildWorkspace } from './workspace.js';

let browserPromise = null;

/** One browser for the whole test file; pages are cheap, starting Chromium is not. */
export function sharedBrowser() {
  browserPromise ??= launchBrowser();
  return browserPromise;
}

export async function closeSharedBrowser() {
  if (!browserPromise) return;
  const browser = await browserPromise;
  browserPromise = null;
  await browser.close();
}

/**
 * `settled` (default): waits until the list has arrived whole and taken the service's order, so
 * tests see the same order as GET /api/repos; false returns as soon as the page is loaded.
 * `viewport` is the page's size in CSS pixels.
 */
export async function openSession(t, {
  workspace = buildWorkspace(), beforeLoad, settled = true, env, viewport = { width: 1280, height: 820 },
} = {}) {
  const server = await startServer(workspace.root, { env });
  const browser = await sharedBrowser();
  const context = await browser.newContext({ viewport });
  await server.authorize(context);
  const page = await context.newPage();
  page.setDefaultTimeout(15000);
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  const quiet = followRequests(page, server.url);
  t.after(async () => {
    await context.close();
    await server.stop();
    workspace.cleanup();
  });
  if (beforeLoad) await beforeLoad(page);
  await page.goto(server.url);
  if (settled) {
    await page.locator('.repo-row').first().waitFor();
    await page.locator('#repo-list:not([aria-busy])').waitFor();
  }
  const api = {
    async get(path) {
      const response = await server.fetch(path);
      return response.json();
    },
    async post(path, body) {
      const response = await server.fetch(path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
      return response.json();
    },
  };
  return { page, server, workspace, api, pageErrors, quiet };
}

/**
 * Follows the requests of `page` and returns `quiet()`, which resolves once every request the
 * page has started so far has ended and the page has handled the replies: the condition to wait
 * for before checking that something did NOT happen (no second toast, no notice, no more polls).
 * The page's requests are reported in the order it starts them, so once a marker request of our
 * own has been reported, every earlier one has been too.
 */
function followRequests(page, url) {
  const open = new Set();
  page.on('request', (request) => open.add(request));
  page.on('requestfinished', (request) => open.delete(request));
  page.on('requestfailed', (request) => open.delete(request));
  let markers = 0;
  return async function quiet() {
    const marker = `${url}/api/app-version?marker=${++markers}`;
    const seen = page.waitForRequest((request) => request.url() === marker);
    await page.evaluate((address) => { fetch(address).catch(() => {}); }, marker);
    await seen;
    await eventually(() => open.size === 0);
    // One task of the page after the last reply arrived: the code waiting on it has run.
    await page.evaluate(() => new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(null);
    }));
  };
}

export function row(page, id) {
  return page.locator(`.repo-row[data-id="${id.replace(/"/g, '\\"')}"]`);
}

export function visibleRowIds(page) {
  return page.locator('.repo-row:not([hidden])').evaluateAll((rows) => rows.map((r) => r.dataset.id));
}

export function toast(page, text) {
  return page.locator('.toast', { hasText: text });
}

/** Polls until `check` returns a truthy value; its last failure is the error shown. */
export async function eventually(check, { timeout = 15000, interval = 100 } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
      lastError = new Error('condition still false');
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) throw lastError;
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

/**
 * Holds back the page's requests matching `pattern` (they reach the real service only on
 * `release`), to look at the page while they are under way.
 */
export async function holdRequests(page, pattern) {
  const held = [];
  let released = false;
  const handler = async (route) => {
    if (released) return route.continue();
    await new Promise((resolve) => held.push(resolve));
    return route.continue().catch(() => {}); // the page may have closed meanwhile
  };
  await page.route(pattern, handler);
  return {
    async release() {
      released = true;
      await page.unroute(pattern, handler);
      for (const resolve of held.splice(0)) resolve();
    },
  };
}
