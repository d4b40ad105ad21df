// The files Git left in conflict, each with what can be done about it here: take the local or the
// incoming version (after saying which file is overwritten), mark it resolved as it stands
// (asking first while it still holds conflict markers), or open it in the system's editor.
//
// "本地" is always the user's side and "对方" what is brought in. In a rebase that is the user's
// own commit being replayed and the branch it is replayed onto; the service maps them to Git's
// "ours" and "theirs", which a rebase swaps.

import { api, CONFLICT_MARKERS } from './api.js';
import { canOpenRepoFiles, openRepoFile } from './bridge.js';
import { confirmAction } from './confirm.js';
import { h } from './dom.js';
import { isConflicted } from './repo-state.js';

/** The paths of the files in conflict among `files` (a changes list), in its order. */
export function conflictedPaths(files) {
  return (files || []).filter(isConflicted).map((file) => file.path);
}

// What each side is, said for the operation in progress.
function sideMeaning(operationId, side) {
  if (operationId === 'rebase') {
    return side === 'local' ? '本地版本是你正在变基的提交中的内容' : '对方版本是变基目标分支上的内容';
  }
  return side === 'local' ? '本地版本是当前分支上的内容' : '对方版本是正在合入的提交中的内容';
}

/** Asks, then writes one side's version over the file. The reply, or null when the user declined. */
export async function takeVersion(repoId, path, side, operationId) {
  const word = side === 'local' ? '使用本地版本' : '使用对方版本';
  const go = await confirmAction({
    title: `${word}？`,
    message: `${path} 的当前内容（包括冲突标记和你在其中做的修改）会被替换，并标记为已解决。${sideMeaning(operationId, side)}。`,
    confirmLabel: word,
    danger: true,
  });
  if (!go) return null;
  return side === 'local' ? api.takeLocalVersion(repoId, path) : api.takeIncomingVersion(repoId, path);
}

/**
 * Marks the file resolved as it stands; while it still holds conflict markers the service refuses
 * and the user is asked first, as staging does. The reply, or null when the user declined.
 */
export async function markResolved(repoId, path) {
  try {
    return await api.markResolved(repoId, path, false);
  } catch (error) {
    if (error.code !== CONFLICT_MARKERS) throw error;
    const go = await confirmAction({
      title: '文件仍含有冲突标记',
      message: error.message,
      confirmLabel: '仍然标记为已解决',
      danger: true,
    });
    if (!go) return null;
    return api.markResolved(repoId, path, true);
  }
}

/**
 * The list of conflicted files with their actions. `run(step, fallback)` is given each step (a
 * function returning the reply, or null when the user declined) and the words for its failure.
 */
export function conflictList({ repoId, paths, operationId, disabled, run, onOpenFailed }) {
  if (!paths.length) return null;
  const editor = canOpenRepoFiles();
  return h('div', { class: 'conflict-files' },
    h('div', { class: 'conflict-files-title' }, '冲突文件'),
    h('ul', { class: 'conflict-file-list' }, paths.map((path) => h('li', { class: 'conflict-file', dataset: { path } },
      h('span', { class: 'conflict-file-path', title: path }, path),
      h('span', { class: 'conflict-file-actions' },
        h('button', {
          type: 'button', class: 'btn btn-small', disabled,
          onclick: () => run(() => takeVersion(repoId, path, 'local', operationId), '使用本地版本失败'),
        }, '使用本地版本'),
        h('button', {
          type: 'button', class: 'btn btn-small', disabled,
          onclick: () => run(() => takeVersion(repoId, path, 'incoming', operationId), '使用对方版本失败'),
        }, '使用对方版本'),
        h('button', {
          type: 'button', class: 'btn btn-small', disabled,
          onclick: () => run(() => markResolved(repoId, path), '标记为已解决失败'),
        }, '标记为已解决'),
        // Only the desktop window can hand a file to the system; a plain browser leaves it out.
        editor ? h('button', {
          type: 'button', class: 'btn btn-small',
          onclick: () => openRepoFile(repoId, path).catch((error) => onOpenFailed(error)),
        }, '在编辑器中打开') : null)))));
}
