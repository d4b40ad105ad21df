// The changes tab: the file list, the diff, and staging and committing the checked files.
//
// The service compares a selection with what Git reports at that moment; when it answers that the
// list changed, the list is read again and the service's explanation is shown beside the buttons.
// A finished stage or commit changes the list at once from what was sent and accepted; the read
// that follows confirms it. Work in progress and failures belong to the repository they were
// started in, so switching repositories meanwhile neither blocks nor mixes them up.

import { proposeCommitMessage } from './ai-message.js';
import { api, CONFLICT_MARKERS, FILE_LIST_CHANGED } from './api.js';
import { confirmAction } from './confirm.js';
import { h } from './dom.js';
import { DiffPane } from './diff-pane.js';
import { InlineError } from './errors.js';
import { FileList } from './file-list.js';
import { isConflicted } from './repo-state.js';
import { openStashDialog } from './stash.js';
import { showSuccess } from './toast.js';
import { amendLastCommit, fileUndoMenu, runFileUndo } from './undo.js';

function stagedFile(file) {
  const status = file.untracked || file.status === '?' ? 'A' : isConflicted(file) ? 'M' : file.status;
  const next = { ...file, status, staged: true, unstaged: false, untracked: false };
  if ('conflicted' in file) next.conflicted = false;
  return next;
}

export class ChangesPanel {
  constructor({ onRepoChanged, onLocalChange, onCount }) {
    this.onRepoChanged = onRepoChanged;
    this.onLocalChange = onLocalChange;
    this.onCount = onCount;
    this.repoId = null;
    this.entry = null;
    this.files = [];
    this.filesByRepo = new Map();
    this.token = 0;
    this.drafts = new Map(); // commit messages kept per repository while switching around
    this.busy = new Map(); // repository id -> 'stage' | 'commit'
    this.failures = new Map(); // repository id -> the last failure of an action there

    this.fileList = new FileList({
      onOpen: (path) => this.openFile(path),
      onSelectionChange: (count, total) => {
        this.syncButtons();
        this.onCount(this.repoId, total);
      },
      rowExtra: (file) => fileUndoMenu(file, (id) => this.undoFile(file, id)),
    });
    this.diffPane = new DiffPane({
      onIgnore: (path, button) => this.ignore(path, button),
      onOpenFile: (path) => this.openFile(path),
    });

    this.message = h('textarea', {
      class: 'input commit-message',
      rows: 3,
      placeholder: '提交信息（Ctrl+Enter 提交）',
      'aria-label': '提交信息',
      spellcheck: 'false',
    });
    this.message.addEventListener('input', () => {
      if (this.repoId !== null) this.drafts.set(this.repoId, this.message.value);
    });
    this.message.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        event.stopPropagation();
        this.commit();
      }
    });
    this.stageButton = h('button', { type: 'button', class: 'btn', onclick: () => this.stage() }, '暂存所选');
    this.commitButton = h('button', { type: 'button', class: 'btn btn-primary', onclick: () => this.commit() }, '提交所选');
    this.aiButton = h('button', { type: 'button', class: 'btn btn-small ai-button', onclick: () => this.proposeMessage() },
      'AI 生成提交说明');
    this.overviewButton = h('button', { type: 'button', class: 'btn btn-small btn-ghost', onclick: () => this.showOverview() }, '全部改动');
    this.error = new InlineError('commit-error');
    this.mergeHint = h('div', { class: 'commit-hint', hidden: true },
      '合并进行中：解决冲突并暂存文件后，用上方的“完成合并”提交。');
    const commitBox = h('div', { class: 'commit-box' }, h('div', { class: 'commit-ai' }, this.aiButton),
      this.message, this.mergeHint, this.error.el,
      h('div', { class: 'commit-actions' }, this.stageButton, this.commitButton));
    const left = h('div', { class: 'changes-left' },
      h('div', { class: 'changes-toolbar' }, this.fileList.head, h('div', { class: 'undo-tools' }, this.overviewButton,
        h('button', { type: 'button', class: 'btn btn-small btn-ghost', onclick: () => this.amend() }, '修改上次提交'),
        h('button', { type: 'button', class: 'btn btn-small btn-ghost', onclick: () => this.openStash() }, '贮藏'))),
      this.fileList.list, commitBox);
    this.el = h('div', { class: 'changes' }, left, this.diffPane.el);
    this.lastReply = null;
  }

  /** The repository entry on screen, for what depends on its state (a merge in progress). */
  setEntry(entry) {
    this.entry = entry;
    this.syncButtons();
  }

  /** Shows a repository's changes; `keep` keeps the open file, the scroll and the check boxes. */
  async load(repoId, { keep = false } = {}) {
    const token = ++this.token;
    if (!keep || repoId !== this.repoId) {
      this.repoId = repoId;
      this.fileList.showRepo(repoId);
      this.lastReply = null;
      this.files = [];
      this.message.value = this.drafts.get(repoId) || '';
      this.showFailure();
      this.diffPane.showLoading('正在读取改动…');
    }
    // The list alone first: the whole diff of a large change takes seconds, the list does not.
    let reply;
    try {
      reply = await api.changes(repoId);
    } catch (error) {
      if (token !== this.token) return;
      this.diffPane.showFailure(error);
      return;
    }
    if (token !== this.token) return;
    this.files = Array.isArray(reply.changed_files) ? reply.changed_files : [];
    this.filesByRepo.set(repoId, this.files);
    this.fileList.setFiles(this.files);
    const open = this.fileList.openPath && this.files.find((f) => f.path === this.fileList.openPath);
    if (open) {
      // Stay on the side the user was reading while the file still has changes there.
      const stage = this.diffPane.stage;
      const stillValid = stage === 'untracked' ? open.untracked
        : stage === 'staged' ? open.staged && !open.untracked
          : stage === 'unstaged' ? open.unstaged && !open.untracked : false;
      this.diffPane.showFile(repoId, open, stillValid ? stage : undefined);
    } else {
      this.fileList.setOpen(null);
      await this.loadOverview(repoId, token);
    }
  }

  /** The whole diff, read only when it is to be shown and dropped if a file was opened meanwhile. */
  async loadOverview(repoId, token) {
    const pane = this.diffPane;
    if (!(pane.repoId === repoId && pane.file === null && pane.stage === 'overview')) pane.showLoading('正在读取改动…');
    let reply;
    try {
      reply = await api.diff(repoId);
    } catch (error) {
      if (token === this.token && this.fileList.openPath === null) pane.showFailure(error);
      return;
    }
    if (token !== this.token || this.fileList.openPath !== null) return;
    this.lastReply = reply;
    pane.showOverview(repoId, reply);
  }

  /** Unstages or discards one file from its row menu, then reads the changes again. */
  async undoFile(file, id) {
    const repoId = this.repoId;
    if (repoId === null) return;
    if (await runFileUndo(repoId, file, id)) await this.changedByUndo(repoId);
  }

  async amend() {
    const repoId = this.repoId;
    if (repoId !== null && await amendLastCommit(repoId)) await this.changedByUndo(repoId);
  }

  openStash() {
    const repoId = this.repoId;
    if (repoId !== null) openStashDialog(repoId, () => this.changedByUndo(repoId));
  }

  async changedByUndo(repoId) {
    this.onRepoChanged(repoId);
    if (repoId === this.repoId) await this.refresh();
  }

  refresh() {
    if (this.repoId !== null) return this.load(this.repoId, { keep: true });
    return Promise.resolve();
  }

  showOverview() {
    if (this.repoId === null) return;
    this.fileList.setOpen(null);
    // What was read before shows at once; the current diff replaces it when it arrives.
    if (this.lastReply) this.diffPane.showOverview(this.repoId, this.lastReply);
    this.loadOverview(this.repoId, this.token);
  }

  openFile(path) {
    const file = this.files.find((f) => f.path === path);
    if (!file) return;
    this.fileList.setOpen(path);
    this.diffPane.showFile(this.repoId, file);
  }

  merging() {
    return this.entry?.id === this.repoId && this.entry?.operation === 'merge';
  }

  syncButtons() {
    const count = this.fileList.selectedPaths().length;
    const busy = this.busy.get(this.repoId);
    const merging = this.merging();
    this.mergeHint.hidden = !merging;
    this.stageButton.disabled = count === 0 || Boolean(busy);
    this.commitButton.disabled = count === 0 || Boolean(busy) || merging;
    this.aiButton.disabled = count === 0 || Boolean(busy);
    this.aiButton.classList.toggle('is-busy', busy === 'ai');
    this.stageButton.textContent = count ? `暂存所选（${count}）` : '暂存所选';
    this.commitButton.textContent = count ? `提交所选（${count}）` : '提交所选';
    for (const [button, kind] of [[this.stageButton, 'stage'], [this.commitButton, 'commit']]) {
      button.classList.toggle('is-busy', busy === kind);
      if (busy === kind) button.setAttribute('aria-busy', 'true');
      else button.removeAttribute('aria-busy');
    }
  }

  setBusy(repoId, kind) {
    if (kind) this.busy.set(repoId, kind);
    else this.busy.delete(repoId);
    if (repoId === this.repoId) this.syncButtons();
  }

  /** Shows the current repository's last failure, or `error` for `repoId` (none clears it). */
  showFailure(repoId = this.repoId, error = undefined, fallback = '操作失败') {
    if (error !== undefined) {
      if (error) this.failures.set(repoId, { error, fallback });
      else this.failures.delete(repoId);
    }
    if (repoId !== this.repoId) return;
    const failure = this.failures.get(repoId);
    if (failure) this.error.show(failure.error, failure.fallback);
    else this.error.clear();
  }

  async failed(repoId, error, fallback) {
    this.showFailure(repoId, error, fallback);
    if (error.code === FILE_LIST_CHANGED) {
      // The selection was made on an outdated list; show the current one so the user can check it.
      this.onRepoChanged(repoId);
      if (repoId === this.repoId) await this.refresh();
    }
  }

  /**
   * Sends an action; when the service says a file still holds conflict markers, asks the user and,
   * on "仍然暂存", sends it again with the confirmation. Null when the user declined.
   */
  async sendConfirmingConflicts(send) {
    try {
      return await send(false);
    } catch (error) {
      if (error.code !== CONFLICT_MARKERS) throw error;
      const go = await confirmAction({
        title: '文件仍含有冲突标记',
        message: error.message,
        confirmLabel: '仍然暂存',
        danger: true,
      });
      if (!go) return null;
      return send(true);
    }
  }

  /** Applies the outcome of an accepted action to the files on screen and to the list entry. */
  applyLocal(repoId, transform, extra = {}) {
    const before = this.filesByRepo.get(repoId);
    if (!before) return;
    const files = transform(before);
    this.filesByRepo.set(repoId, files);
    if (repoId === this.repoId) {
      this.token += 1; // a read started before the action would show the old state
      this.files = files;
      if (this.lastReply) this.lastReply = { ...this.lastReply, changed_files: files };
      this.fileList.replaceFiles(files);
    }
    this.onLocalChange(repoId, files, extra);
  }

  async stage() {
    const repoId = this.repoId;
    const files = this.fileList.selectedPaths();
    if (repoId === null || !files.length || this.busy.has(repoId)) return;
    this.setBusy(repoId, 'stage');
    this.showFailure(repoId, null);
    let reply;
    try {
      reply = await this.sendConfirmingConflicts((confirm) => api.stage(repoId, files, confirm));
    } catch (error) {
      this.setBusy(repoId, null);
      await this.failed(repoId, error, '暂存失败');
      return;
    }
    this.setBusy(repoId, null);
    if (reply === null) return;
    const chosen = new Set(files);
    this.applyLocal(repoId, (list) => list.map((f) => (chosen.has(f.path) ? stagedFile(f) : f)));
    showSuccess(`已暂存 ${reply.file_count ?? files.length} 个文件`);
    this.onRepoChanged(repoId);
    if (repoId === this.repoId) await this.refresh();
  }

  async commit() {
    const repoId = this.repoId;
    if (repoId === null || this.busy.has(repoId)) return;
    const files = this.fileList.selectedPaths();
    if (this.merging()) {
      this.showFailure(repoId, new Error('合并进行中，请先解决冲突并使用“完成合并”提交'));
      return;
    }
    if (!files.length) {
      this.showFailure(repoId, new Error('请先勾选要提交的文件'));
      return;
    }
    this.setBusy(repoId, 'commit');
    this.showFailure(repoId, null);
    const message = this.message.value;
    let reply;
    try {
      reply = await this.sendConfirmingConflicts((confirm) => api.commit(repoId, message, files, confirm));
    } catch (error) {
      this.setBusy(repoId, null);
      await this.failed(repoId, error, '提交失败');
      if (!error.code && repoId === this.repoId) this.message.focus();
      return;
    }
    this.setBusy(repoId, null);
    if (reply === null) return;
    this.drafts.delete(repoId);
    if (this.repoId === repoId) this.message.value = '';
    const chosen = new Set(files);
    this.applyLocal(repoId, (list) => list.filter((f) => !chosen.has(f.path)), { committed: true });
    showSuccess(`${reply.message || '提交成功'}：${reply.file_count ?? files.length} 个文件`);
    this.onRepoChanged(repoId, { committed: true });
    if (repoId === this.repoId) await this.refresh();
  }

  /**
   * Asks the AI for a message for the checked files, through a preview the user confirms. The
   * answer replaces the message box's text for editing; nothing is committed.
   */
  async proposeMessage() {
    const repoId = this.repoId;
    if (repoId === null || this.busy.has(repoId)) return;
    const chosen = this.fileList.selectedPaths();
    if (!chosen.length) return;
    this.setBusy(repoId, 'ai');
    let message;
    try {
      message = await proposeCommitMessage(repoId, () => (this.repoId === repoId ? this.fileList.selectedPaths() : chosen));
    } finally {
      this.setBusy(repoId, null);
    }
    if (message === null) return;
    this.drafts.set(repoId, message);
    if (this.repoId === repoId) {
      this.message.value = message;
      this.message.focus();
    }
    showSuccess('已生成提交说明，请检查修改后再提交');
  }

  async ignore(path, button) {
    const repoId = this.repoId;
    if (button.disabled) return;
    button.disabled = true;
    button.classList.add('is-busy');
    let reply;
    try {
      reply = await api.ignore(repoId, path);
    } catch (error) {
      if (repoId === this.repoId) this.diffPane.showIgnoreError(error);
      return;
    } finally {
      button.disabled = false;
      button.classList.remove('is-busy');
    }
    showSuccess(`已添加到 .gitignore：${reply.pattern}`);
    this.onRepoChanged(repoId);
    if (repoId !== this.repoId) return;
    this.fileList.setOpen(null);
    await this.refresh();
  }

  focusMessage() {
    this.message.focus();
  }
}
