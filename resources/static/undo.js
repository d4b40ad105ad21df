// Taking changes back from the changes tab: a file's row menu offers to unstage it or to discard
// its unstaged changes, and the toolbar offers to amend the last commit.
//
// Discarding cannot be taken back for a tracked file, so the page always asks first and names the
// file. An untracked file goes to the system's trash; when there is no trash for it, the file is
// deleted only after a second question that says so.

import { api, FILE_LIST_CHANGED } from './api.js';
import { confirmAction } from './confirm.js';
import { dialogHead, h } from './dom.js';
import { InlineError } from './errors.js';
import { isConflicted } from './repo-state.js';
import { showError, showSuccess } from './toast.js';

const NO_TRASH = 'no_trash';
const COMMIT_PUSHED = 'commit_pushed';

/** The undo entries of a file's row menu; none for a file in conflict. */
export function fileUndoActions(file) {
  if (isConflicted(file)) return [];
  const actions = [];
  if (file.staged && !file.untracked) actions.push({ id: 'unstage', label: '取消暂存' });
  if (file.unstaged || file.untracked) actions.push({ id: 'discard', label: file.untracked ? '丢弃（移到回收站）…' : '放弃改动…' });
  return actions;
}

/**
 * The row menu of a file with those entries, or null when there are none; `onPick(id)` runs the
 * chosen one.
 */
export function fileUndoMenu(file, onPick) {
  const actions = fileUndoActions(file);
  if (!actions.length) return null;
  const menu = h('details', { class: 'row-menu' });
  menu.append(
    // Out of the tab order like the row's other controls: the list keeps one tab stop.
    h('summary', { class: 'row-menu-button', tabindex: '-1', 'aria-label': `${file.path} 的更多操作`, title: '更多操作' }, '⋯'),
    h('div', { class: 'row-menu-items', role: 'menu' }, actions.map((action) => h('button', {
      type: 'button',
      role: 'menuitem',
      class: 'row-menu-item',
      onclick: () => {
        menu.open = false;
        onPick(action.id);
      },
    }, action.label))));
  menu.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && menu.open) {
      event.stopPropagation();
      menu.open = false;
      menu.querySelector('summary').focus();
    }
  });
  return menu;
}

/** Runs one of those entries. Resolves true when the repository changed. */
export async function runFileUndo(repoId, file, id) {
  try {
    if (id === 'unstage') {
      const reply = await api.unstage(repoId, file.path);
      showSuccess(reply.message || '已取消暂存');
      return true;
    }
    if (id === 'discard') return await discard(repoId, file);
  } catch (error) {
    showError(error, '操作失败');
    return error.code === FILE_LIST_CHANGED;
  }
  return false;
}

async function discard(repoId, file) {
  const go = await confirmAction({
    title: file.untracked ? '丢弃未跟踪的文件' : '放弃改动',
    message: file.untracked
      ? `将把 ${file.path} 移到系统回收站。`
      : `将放弃 ${file.path} 中尚未暂存的改动，已暂存的部分保留。此操作无法撤销。`,
    confirmLabel: file.untracked ? '移到回收站' : '放弃改动',
    danger: true,
  });
  if (!go) return false;
  let reply;
  try {
    reply = await api.discard(repoId, file.path);
  } catch (error) {
    if (error.code !== NO_TRASH) throw error;
    const really = await confirmAction({
      title: '无法移到回收站',
      message: `${error.message}。要永久删除 ${file.path} 吗？删除后无法恢复。`,
      confirmLabel: '永久删除',
      danger: true,
    });
    if (!really) return false;
    reply = await api.discard(repoId, file.path, true);
  }
  showSuccess(reply.message || '已放弃改动');
  return true;
}

/** Asks for the new message of the last commit and amends it. Resolves true when it did. */
export async function amendLastCommit(repoId) {
  let last;
  try {
    last = await api.lastCommit(repoId);
  } catch (error) {
    showError(error, '无法读取上一次提交');
    return false;
  }
  if (!last.commit) {
    showError(new Error('当前分支还没有提交，无法修改上一次提交'));
    return false;
  }
  if (last.pushed_to?.length) {
    showError(new Error(`上一次提交已推送到 ${last.pushed_to.join('、')}，不能再修改`));
    return false;
  }
  return new Promise((resolve) => {
    let changed = false;
    const message = h('textarea', { class: 'input commit-message', rows: 4, 'aria-label': '提交信息', spellcheck: 'false' });
    message.value = last.message || '';
    const withStaged = h('input', { type: 'checkbox' });
    const error = new InlineError('amend-error');
    const cancel = h('button', { type: 'button', class: 'btn' }, '取消');
    const save = h('button', { type: 'button', class: 'btn btn-primary' }, '修改提交');
    const dialog = h('dialog', { class: 'dialog amend-dialog', 'aria-labelledby': 'amend-title' },
      dialogHead('amend-title', '修改上一次提交', () => dialog.close()),
      h('p', { class: 'dialog-hint' }, '上一次提交尚未推送，可以修改它的说明。'),
      h('div', { class: 'amend-body' }, message,
        h('label', { class: 'amend-staged' }, withStaged, '同时提交已暂存的改动'), error.el),
      h('div', { class: 'dialog-foot' }, cancel, save));
    cancel.addEventListener('click', () => dialog.close());
    save.addEventListener('click', async () => {
      save.disabled = true;
      try {
        const reply = await api.amend(repoId, message.value, withStaged.checked);
        changed = true;
        showSuccess(reply.message || '已修改上一次提交');
        dialog.close();
      } catch (failure) {
        error.show(failure, '修改上一次提交失败');
        if (failure.code === COMMIT_PUSHED) save.hidden = true;
      } finally {
        save.disabled = false;
      }
    });
    dialog.addEventListener('close', () => {
      dialog.remove();
      resolve(changed);
    });
    document.body.append(dialog);
    dialog.showModal();
    message.focus();
  });
}
