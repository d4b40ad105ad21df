// One scan root with a repository in each state the list distinguishes, plus a plain folder.
// Several tests start from it; each gets its own copy, so they can change it freely. The
// repositories are made with git once per test file and copied for each test: copying a few
// hundred small files is much cheaper than the thirty-odd git commands that make them.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { advanceOrigin, git, makeClone, makeRepo, tempDir, write } from './git-fixtures.js';

function makeWorkspace() {
  const root = tempDir('root');
  const origins = tempDir('origins');

  // Clean, with an old commit: the last of the repositories.
  const clean = makeRepo(root, 'alpha-clean', [
    { files: { 'README.md': '# alpha\n' }, message: 'alpha init', date: '2020-01-01T00:00:00Z' },
  ]);

  // Modified and untracked files, in a nested folder whose name needs encoding in a URL.
  const modify = makeRepo(root, 'work/beta #1', [
    {
      files: {
        'src/app.js': 'const greeting = "hello";\nconsole.log(greeting);\n',
        'notes.txt': 'first line\n',
      },
      message: 'beta init',
    },
  ]);
  write(modify, 'src/app.js', 'const greeting = "hello world";\nconsole.log(greeting);\n');
  write(modify, 'notes.txt', 'first line\nsecond line\n');
  write(modify, 'docs/new-page.md', '# 新页面\n内容\n');

  // Only staged changes.
  const commit = makeRepo(root, 'gamma-commit');
  write(commit, 'staged.txt', 'staged content\n');
  git(commit, 'add', 'staged.txt');

  // One local commit that origin lacks.
  const push = makeClone(root, 'delta-push', origins);
  write(push.clone, 'feature.txt', 'feature\n');
  git(push.clone, 'add', 'feature.txt');
  git(push.clone, 'commit', '-q', '-m', 'add feature');

  // Origin has a commit that the clone lacks; the clone knows it after a fetch.
  const pull = makeClone(root, 'epsilon-pull', origins);
  advanceOrigin(pull.origin, origins, 'remote.txt', 'from elsewhere\n', 'remote change');
  git(pull.clone, 'fetch', '-q');

  // Not a repository at all.
  fs.mkdirSync(path.join(root, 'plain-notes'));
  write(root, 'plain-notes/todo.txt', 'todo\n');

  return {
    root,
    origins,
    repos: { clean, modify, commit, push: push.clone, pull: pull.clone },
  };
}

const IDS = {
  clean: 'alpha-clean',
  modify: 'work/beta #1',
  commit: 'gamma-commit',
  push: 'delta-push',
  pull: 'epsilon-pull',
  plain: 'plain-notes',
};

function removeWorkspaceFolders({ root, origins }) {
  fs.rmSync(root, { recursive: true, force: true });
  fs.rmSync(origins, { recursive: true, force: true });
}

let template = null;

export function buildWorkspace() {
  if (!template) {
    template = makeWorkspace();
    process.once('exit', () => removeWorkspaceFolders(template));
  }
  const root = tempDir('root');
  const origins = tempDir('origins');
  // cp is several times quicker than fs.cpSync on these trees of small files.
  execFileSync('cp', ['-a', `${template.root}/.`, root]);
  execFileSync('cp', ['-a', `${template.origins}/.`, origins]);
  const repos = Object.fromEntries(
    Object.entries(template.repos).map(([key, repo]) => [key, path.join(root, path.relative(template.root, repo))]));
  // A clone names its origin by absolute path: point each at the copy's, so that a push or a
  // fetch never reaches the template or another test's origins.
  for (const clone of [repos.push, repos.pull]) {
    const url = git(clone, 'remote', 'get-url', 'origin');
    git(clone, 'remote', 'set-url', 'origin', path.join(origins, path.relative(template.origins, url)));
  }
  const workspace = { root, origins, repos, ids: IDS, cleanup: () => removeWorkspaceFolders(workspace) };
  return workspace;
}
