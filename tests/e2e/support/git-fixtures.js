// Real repositories for the page to look at, built with the git command line in temporary
// folders. Every commit made here carries a fixed identity, so nothing depends on the machine's
// own Git configuration.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const IDENTITY = { name: 'Tessary Test', email: 'test@tessary.invalid' };

function run(cwd, args, env) {
  return execFileSync(
    'git',
    ['-c', `user.name=${IDENTITY.name}`, '-c', `user.email=${IDENTITY.email}`, '-c', 'init.defaultBranch=main',
      '-c', 'commit.gpgsign=false', ...args],
    { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], env: env ? { ...process.env, ...env } : process.env },
  ).trimEnd();
}

export function git(cwd, ...args) {
  return run(cwd, args);
}

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `tessary-e2e-${prefix}-`));
}

export function write(repo, file, content) {
  const full = path.join(repo, file);
  fs.mkdirSync(path.dirname(full), { recursive: true });
  fs.writeFileSync(full, content);
}

export function read(repo, file) {
  return fs.readFileSync(path.join(repo, file), 'utf8');
}

/** A repository at `root/relative` with one commit per entry of `commits` ({ files, message }). */
export function makeRepo(root, relative, commits = [{ files: { 'README.md': '# readme\n' }, message: 'init' }]) {
  const repo = path.join(root, relative);
  fs.mkdirSync(repo, { recursive: true });
  git(repo, 'init', '-q');
  for (const { files, message, date } of commits) {
    for (const [file, content] of Object.entries(files)) write(repo, file, content);
    git(repo, 'add', '-A');
    // A fixed date lets a test decide which of two repositories in the same state is newer.
    run(repo, ['commit', '-q', '-m', message], date ? { GIT_COMMITTER_DATE: date, GIT_AUTHOR_DATE: date } : null);
  }
  return repo;
}

/**
 * A bare origin outside the scan root and a clone inside it whose `main` tracks origin/main.
 * Returns the clone's folder and the origin's.
 */
export function makeClone(root, relative, originsDir) {
  const seed = makeRepo(originsDir, `${path.basename(relative)}-seed`, [
    { files: { 'README.md': `# ${relative}\n` }, message: 'first' },
  ]);
  const origin = path.join(originsDir, `${path.basename(relative)}.git`);
  git(originsDir, 'clone', '-q', '--bare', seed, origin);
  const clone = path.join(root, relative);
  git(root, 'clone', '-q', origin, clone);
  return { clone, origin, seed };
}

/** Adds a commit to origin through a second working copy, so the clone falls behind. */
export function advanceOrigin(origin, originsDir, file, content, message) {
  const other = path.join(originsDir, `other-${path.basename(origin)}-${Date.now()}`);
  git(originsDir, 'clone', '-q', origin, other);
  write(other, file, content);
  git(other, 'add', '-A');
  git(other, 'commit', '-q', '-m', message);
  git(other, 'push', '-q', 'origin', 'HEAD:main');
}

/** Runs git where a failure is the expected outcome (a merge that stops on a conflict). */
export function gitExpectingFailure(cwd, ...args) {
  try {
    run(cwd, args);
  } catch (error) {
    return error.status;
  }
  throw new Error(`git ${args.join(' ')} was expected to fail`);
}

/**
 * A repository whose `main` and `other` both changed the first line of shared.txt, with `how`
 * ("merge" or "rebase") stopped on that conflict.
 */
export function makeConflict(root, relative, how = 'merge') {
  const repo = makeRepo(root, relative, [
    { files: { 'shared.txt': 'base line\nsecond\n', 'clean.txt': 'clean\n' }, message: 'base' },
  ]);
  git(repo, 'checkout', '-q', '-b', 'other');
  write(repo, 'shared.txt', 'other line\nsecond\n');
  git(repo, 'commit', '-q', '-am', 'other side');
  git(repo, 'checkout', '-q', 'main');
  write(repo, 'shared.txt', 'main line\nsecond\n');
  git(repo, 'commit', '-q', '-am', 'main side');
  if (how === 'merge') {
    gitExpectingFailure(repo, 'merge', '--no-edit', 'other');
  } else {
    git(repo, 'checkout', '-q', 'other');
    gitExpectingFailure(repo, 'rebase', 'main');
  }
  return repo;
}
