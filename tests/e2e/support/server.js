// Starts the real service, `tessary --headless`, on a fixture scan root with its own home folder,
// and stops it again.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { IDENTITY, tempDir } from './git-fixtures.js';

const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

export function binaryPath() {
  const configured = process.env.TESSARY_BINARY || 'build/tessary';
  return path.resolve(REPO_ROOT, configured);
}

/** `env` adds to the program's environment (an account service address, for instance). */
export async function startServer(scanRoot, { env = {} } = {}) {
  const home = tempDir('home');
  const child = spawn(binaryPath(), ['--headless'], {
    env: {
      ...process.env,
      HOME: home,
      TESSARY_ROOT: scanRoot,
      // Commits made by the service need an identity; the empty home has no Git configuration.
      GIT_AUTHOR_NAME: IDENTITY.name,
      GIT_AUTHOR_EMAIL: IDENTITY.email,
      GIT_COMMITTER_NAME: IDENTITY.name,
      GIT_COMMITTER_EMAIL: IDENTITY.email,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const entry = await new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    lines.once('line', (line) => resolve(line.trim()));
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`tessary exited with ${code} before printing its address: ${stderr}`)));
  });
  // The first line opens the page and hands it this start's secret, which the page keeps as a
  // cookie; tests give browser contexts and their own requests the same cookie.
  const match = /^(http:\/\/127\.0\.0\.1:\d+)\/\?session=([A-Za-z0-9_-]{43})$/.exec(entry);
  if (!match) throw new Error(`unexpected first line from tessary: ${entry}`);
  const [, url, secret] = match;
  const cookie = { name: 'tessary_session', value: secret };
  return {
    url,
    entryUrl: entry,
    home,
    cookie,
    /** The Cookie header value for requests made outside the browser. */
    cookieHeader: `${cookie.name}=${cookie.value}`,
    /** Lets pages of `context` use the service as the window's page does. */
    async authorize(context) {
      await context.addCookies([{ ...cookie, url, httpOnly: true, sameSite: 'Strict' }]);
    },
    /** fetch() with the session cookie; `path` is relative to the service. */
    fetch(path, init = {}) {
      return fetch(url + path, { ...init, headers: { ...init.headers, Cookie: `${cookie.name}=${cookie.value}` } });
    },
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await exited;
      }
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}
