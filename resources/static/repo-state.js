// What the page concludes from a repository entry and its changed files: the same action state
// the service computes, recomputed locally so that a finished stage, commit, push or pull shows at
// once; the publishing state of the branch; and the wording of an operation in progress.

const ACTION_LABELS = {
  modify: '待暂存',
  commit: '待提交',
  push: '待推送',
  pull: '待拉取',
  clean: '干净',
};

const OPERATIONS = {
  merge: { label: '合并进行中', abort: '中止合并', done: '已中止合并', noun: '合并' },
  rebase: { label: '变基进行中', abort: '中止变基', done: '已中止变基', noun: '变基' },
  cherry_pick: { label: '拣选进行中', abort: '中止拣选', done: '已中止拣选', noun: '拣选' },
  revert: { label: '还原进行中', abort: '中止还原', done: '已中止还原', noun: '还原' },
};

export function operationInfo(entry) {
  const op = entry && entry.is_git ? entry.operation : null;
  return op && OPERATIONS[op] ? { id: op, ...OPERATIONS[op] } : null;
}

/** A file Git reports as unmerged: the service's flag, or the status letter U where it has none. */
export function isConflicted(file) {
  return file.conflicted === true || file.status === 'U';
}

export function isDetached(entry) {
  return entry.detached === true || entry.branch === 'HEAD' || String(entry.branch || '').startsWith('HEAD@');
}

/** The branch as the page names it: a detached HEAD says so, with its short commit when known. */
export function branchLabel(entry) {
  if (!entry.is_git || !isDetached(entry)) return entry.branch;
  const commit = String(entry.branch || '').startsWith('HEAD@') ? entry.branch.slice(5) : '';
  return commit ? `分离的 HEAD（${commit}）` : '分离的 HEAD';
}

/** Why Git could not read the repository, or null when it was read. */
export function readFailure(entry) {
  return entry && entry.is_git === true && entry.read_error ? String(entry.read_error) : null;
}

/** Files in conflict: Git counts each of them among the staged and the modified ones as well. */
export function conflictCount(entry) {
  return entry && entry.is_git === true ? Number(entry.conflicted) || 0 : 0;
}

/** A branch with commits that has no upstream: nothing on it has reached a remote through it. */
export function isUnpublished(entry) {
  return entry.is_git === true && entry.last_updated != null && !entry.upstream && !isDetached(entry);
}

/** Local and upstream both have commits the other lacks: a push would be refused. */
export function isDiverged(entry) {
  return entry.is_git === true && entry.ahead > 0 && entry.behind > 0;
}

/**
 * The state the list shows and filters by: what could not be read says so before anything else,
 * then conflicts, then a branch that can't be pushed before it is pulled; otherwise the service's
 * action state.
 */
export function listState(entry) {
  if (readFailure(entry)) return { state: 'unreadable', label: '无法读取' };
  const conflicts = conflictCount(entry);
  if (conflicts > 0) return { state: 'conflict', label: `冲突 ${conflicts}` };
  if (entry.action_state === 'push' && isDiverged(entry)) return { state: 'diverged', label: '已分叉' };
  return { state: entry.action_state, label: entry.action_label };
}

export function actionState(entry) {
  if (entry.modified > 0 || entry.untracked > 0) return 'modify';
  if (entry.staged > 0) return 'commit';
  if (entry.ahead > 0) return 'push';
  if (entry.behind > 0) return 'pull';
  return 'clean';
}

/** The entry with its counts, state and label recomputed from `changes` (fields it changes). */
export function withChanges(entry, files, extra = {}) {
  const next = { ...entry, ...extra };
  next.staged = files.filter((f) => f.staged).length;
  next.modified = files.filter((f) => f.unstaged && !f.untracked).length;
  next.untracked = files.filter((f) => f.untracked).length;
  next.clean = files.length === 0;
  if ('conflicted' in entry) next.conflicted = files.filter(isConflicted).length;
  return withState(next);
}

export function withState(entry) {
  const state = actionState(entry);
  return { ...entry, action_state: state, action_label: ACTION_LABELS[state] };
}

/**
 * Non-repository folders that hold repositories further down (a folder grouping projects, not a
 * folder that needs `git init`), with how many repositories each holds.
 */
export function groupFolders(entries) {
  const groups = new Map();
  const plain = entries.filter((e) => !e.is_git && e.relative_path);
  if (!plain.length) return groups;
  const gitPaths = entries.filter((e) => e.is_git).map((e) => e.relative_path || '');
  for (const entry of plain) {
    const prefix = `${entry.relative_path}/`;
    const count = gitPaths.filter((p) => p.startsWith(prefix)).length;
    if (count) groups.set(entry.id, count);
  }
  return groups;
}
