import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { tempDir } from '../support/git-fixtures.js';
import { startServer } from '../support/server.js';
import { closeSharedBrowser, sharedBrowser } from '../support/session.js';
import { buildWorkspace } from '../support/workspace.js';

after(closeSharedBrowser);

/** Git's own trace of every git the service starts, to tell whether a handler ran. */
function gitTrace() {
  const dir = tempDir('git-trace');
  const log = path.join(dir, 'trace.log');
  return {
    env: { GIT_TRACE: log },
    calls: () => (fs.existsSync(log)
      ? fs.readFileSync(log, 'utf8').split('\n').filter((line) => line.includes('trace: built-in: git ')).length
      : 0),
    cleanup: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}

/** Another web server of this machine: the same site as ours (cookies know no ports), another origin. */
async function otherOrigin(html) {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(html);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

test('a page of another origin runs no handler: no-cors reads, WebSocket handshakes', async (t) => {
  const workspace = buildWorkspace();
  const git = gitTrace();
  const server = await startServer(workspace.root, { env: git.env });
  const other = await otherOrigin('<!doctype html><title>elsewhere</title>');
  const context = await (await sharedBrowser()).newContext();
  t.after(async () => {
    await context.close();
    await other.close();
    await server.stop();
    git.cleanup();
    workspace.cleanup();
  });
  // The browser even holds our cookie: the user has the page open in another tab.
  await server.authorize(context);

  // The trace shows what a list costs: our own request runs git.
  const before = git.calls();
  assert.equal((await server.fetch('/api/repos')).status, 200);
  const perList = git.calls() - before;
  assert.ok(perList > 0, 'no git call was traced');

  const page = await context.newPage();
  await page.goto(other.url);
  const outcome = await page.evaluate(async (target) => {
    const noCors = async (p) => {
      try {
        await fetch(target + p, { mode: 'no-cors', credentials: 'include' });
        return 'sent';
      } catch (error) {
        return 'failed';
      }
    };
    const socket = (p) => new Promise((resolve) => {
      const ws = new WebSocket(target.replace('http:', 'ws:') + p);
      ws.onopen = () => resolve('open');
      ws.onerror = () => resolve('refused');
    });
    const results = [];
    for (let i = 0; i < 3; i += 1) {
      results.push(await noCors('/api/repos'), await noCors('/api/config'), await socket('/api/repos/stream'));
    }
    return results;
  }, server.url);
  assert.deepEqual(outcome, Array(3).fill(['sent', 'sent', 'refused']).flat());

  // Each reply had arrived before the page went on, so a handler would have started its git by now.
  assert.equal(git.calls(), before + perList, 'a request from the other page ran git');
});
